local total = 0
for round = 1, 20 do
  local t = {}
  for i = 1, 50000 do t["k" .. i] = i end
  for i = 1, 50000 do total = (total + t["k" .. i]) % 1000003 end
end
print(total)
