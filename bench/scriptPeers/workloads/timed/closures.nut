// Closures over loop variables: handlers made in a loop, then called. The
// loop's own variable is one for the whole loop, so each handler captures
// locals of its iteration.
local t0 = clock()
local total = 0
for (local round = 0; round < 50; round++) {
  local handlers = []
  for (local i = 0; i < 2000; i++) {
    local k = i * 3
    local at = i
    handlers.append(@(x) x + k + at)
  }
  local counter = 0
  let bump = function(n) { counter += n; return counter }
  foreach (idx, h in handlers)
    for (local j = 0; j < 10; j++)
      total = (total + bump(h(j) % 7)) % 1000003
}
local t = clock() - t0
print(total + "\n")
print("time " + t + "\n")
