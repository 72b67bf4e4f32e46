// Recursion with several arguments: Takeuchi's function.
function tak(x, y, z) {
  if (y >= x) return z
  return tak(tak(x - 1, y, z), tak(y - 1, z, x), tak(z - 1, x, y))
}
local t0 = clock()
local r = 0
for (local i = 0; i < 60; i++) r += tak(18 + i % 3, 12, 6)
local t = clock() - t0
print(r + "\n")
print("time " + t + "\n")
