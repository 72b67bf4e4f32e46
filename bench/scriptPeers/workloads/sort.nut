local total = 0
local seed = 12345
for (local round = 0; round < 10; round++) {
  local a = []
  for (local i = 0; i < 100000; i++) { seed = (seed * 16807) % 2147483647; a.append(seed % 1000000) }
  a.sort()
  total = (total + a[0] + a[49999] + a[99999]) % 1000003
}
print(total + "\n")
