local total = 0
for (local round = 0; round < 600; round++) {
  local parts = []
  for (local i = 1; i <= 2000; i++) parts.append("item" + i + ";")
  total += "".join(parts).len()
}
print(total + "\n")
