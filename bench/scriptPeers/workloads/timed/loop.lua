-- A numeric loop: integer and float arithmetic on locals, a compare and a
-- branch per round.
local t0 = os.clock()
local sum = 0
local x = 0.5
for i = 0, 9999999 do
  sum = (sum + i * 3 - (i % 7)) % 1000003
  x = x * 0.999 + 0.25
  if x > 100.0 then x = x - 100.0 end
end
local t = os.clock() - t0
print(sum + math.floor(x * 1000))
print("time " .. t)
