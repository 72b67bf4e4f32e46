local total = 0
local seed = 12345
for round = 1, 10 do
  local a = {}
  for i = 1, 100000 do seed = (seed * 16807) % 2147483647; a[i] = seed % 1000000 end
  table.sort(a)
  total = (total + a[1] + a[50000] + a[100000]) % 1000003
end
print(total)
