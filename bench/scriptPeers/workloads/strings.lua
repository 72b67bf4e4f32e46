local total = 0
for round = 1, 600 do
  local parts = {}
  for i = 1, 2000 do parts[#parts + 1] = "item" .. i .. ";" end
  local s = table.concat(parts)
  total = total + #s
end
print(total)
