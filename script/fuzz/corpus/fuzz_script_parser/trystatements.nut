#allow-switch-statement
class A {}
class B {}
local function f(k) {
  local n = 0
  for (;;) { if (++n > k) break }
  for (local i = 0; i < 4; i++) { if (i % 2) continue; n += i }
  while (false) {}
  do { n-- } while (n > 10)
  foreach (i, x in [1, 2, 3]) { local g = @() x + i; n += g() }
  switch (k) { case 0: n = -1; break; case 1: case 2: n += 1; default: n *= 2 }
  try { try { if (k) { throw A() } else { return n } } catch (A a) { n = 1 } catch (B b) { n = 2 } catch (e) { n = 3 } }
  catch (outer) { return outer }
  try { throw "s" } catch (e) { n += e.len() }
  return n
}
local function gen(m) { for (local i = 0; i < m; i++) yield i; return null }
async function af(x) { return x }
async function bf() { let r = await af(1); return r }
local s = 0
foreach (y in gen(3)) s += y
return [f(0), f(1), f(5), s]
