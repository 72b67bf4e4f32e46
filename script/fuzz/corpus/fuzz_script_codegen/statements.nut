#allow-switch-statement
#allow-delete-operator
local t = {a = 1, b = [1, 2]}
t.a = 2
t.c <- 3
t.a += 4
t.b[0] *= 5
local n = 0
n++
--n
delete t.c
if (n) n = 1
else n = 2
while (n < 10) { n++; if (n == 5) continue; if (n == 8) break }
do { n-- } while (n > 3)
for (local i = 0; i < 3; i++) { local j = i; local f = @() j }
foreach (k, v in t) { local g = @() k + v }
switch (n) { case 1: n = 2; break; case 2: n = 3; default: n = 4 }
try { throw n } catch (e) { n = e }
local function gen() { yield 1; yield }
return n
