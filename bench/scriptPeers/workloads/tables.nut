local total = 0
for (local round = 0; round < 20; round++) {
  local t = {}
  for (local i = 1; i <= 50000; i++) t["k" + i] <- i
  for (local i = 1; i <= 50000; i++) total = (total + t["k" + i]) % 1000003
}
print(total + "\n")
