-- Recursion with several arguments: Takeuchi's function.
local function tak(x, y, z)
  if y >= x then return z end
  return tak(tak(x - 1, y, z), tak(y - 1, z, x), tak(z - 1, x, y))
end
local t0 = os.clock()
local r = 0
for i = 0, 59 do r = r + tak(18 + i % 3, 12, 6) end
local t = os.clock() - t0
print(r)
print("time " .. t)
