// A numeric loop: integer and float arithmetic on locals, a compare and a
// branch per round.
local t0 = clock()
local sum = 0
local x = 0.5
for (local i = 0; i < 10000000; i++) {
  sum = (sum + i * 3 - (i % 7)) % 1000003
  x = x * 0.999 + 0.25
  if (x > 100.0)
    x -= 100.0
}
local t = clock() - t0
print((sum + (x * 1000).tointeger()) + "\n")
print("time " + t + "\n")
