local sum = 0
for i = 0, 19999999 do sum = (sum + i * 3 - (i % 7)) % 1000003 end
print(sum)
