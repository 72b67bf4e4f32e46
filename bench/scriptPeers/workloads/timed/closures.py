# Closures over loop variables: handlers made in a loop, then called.
import time
t0 = time.process_time()
total = 0
for rnd in range(50):
    handlers = []
    for i in range(2000):
        k = i * 3
        handlers.append((lambda k, i: lambda x: x + k + i)(k, i))
    counter = [0]
    def bump(n):
        counter[0] += n
        return counter[0]
    for idx, h in enumerate(handlers):
        for j in range(10):
            total = (total + bump(h(j) % 7)) % 1000003
t = time.process_time() - t0
print(total)
print("time", t)
