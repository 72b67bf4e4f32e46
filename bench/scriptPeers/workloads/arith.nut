local sum = 0
for (local i = 0; i < 20000000; i++)
  sum = (sum + i * 3 - (i % 7)) % 1000003
print(sum + "\n")
