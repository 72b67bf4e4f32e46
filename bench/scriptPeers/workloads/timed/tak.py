# Recursion with several arguments: Takeuchi's function.
import sys, time
sys.setrecursionlimit(10000)
def tak(x, y, z):
    if y >= x: return z
    return tak(tak(x - 1, y, z), tak(y - 1, z, x), tak(z - 1, x, y))
t0 = time.process_time()
r = 0
for i in range(60): r += tak(18 + i % 3, 12, 6)
t = time.process_time() - t0
print(r)
print("time", t)
