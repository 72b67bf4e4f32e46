// String building: a line per record, joined, split and measured.
local t0 = clock()
local total = 0
for (local round = 0; round < 40; round++) {
  local lines = []
  for (local i = 0; i < 5000; i++) {
    local name = "player" + i
    lines.append(name + ":" + (i * 7 % 1000) + ";" + (i % 3 == 0 ? "on" : "off"))
  }
  local text = "\n".join(lines)
  foreach (line in text.split("\n"))
    total = (total + line.len() + line.indexof(":")) % 1000003
}
local t = clock() - t0
print(total + "\n")
print("time " + t + "\n")
