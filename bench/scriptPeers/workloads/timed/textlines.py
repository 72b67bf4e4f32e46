# String building: a line per record, joined, split and measured.
import time
t0 = time.process_time()
total = 0
for rnd in range(40):
    lines = []
    for i in range(5000):
        name = "player" + str(i)
        lines.append(name + ":" + str(i * 7 % 1000) + ";" + ("on" if i % 3 == 0 else "off"))
    text = "\n".join(lines)
    for line in text.split("\n"):
        total = (total + len(line) + line.index(":")) % 1000003
t = time.process_time() - t0
print(total)
print("time", t)
