-- String building: a line per record, joined, split and measured.
local t0 = os.clock()
local total = 0
for round = 1, 40 do
  local lines = {}
  for i = 0, 4999 do
    local name = "player" .. i
    lines[#lines + 1] = name .. ":" .. (i * 7 % 1000) .. ";" .. (i % 3 == 0 and "on" or "off")
  end
  local text = table.concat(lines, "\n")
  for line in string.gmatch(text, "[^\n]+") do
    total = (total + #line + (string.find(line, ":", 1, true) - 1)) % 1000003
  end
end
local t = os.clock() - t0
print(total)
print("time " .. t)
