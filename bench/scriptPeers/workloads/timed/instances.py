# Method calls on class instances: a small particle system in integers.
import time
class Vec:
    def __init__(self, x, y): self.x = x; self.y = y
    def add(self, o): self.x += o.x; self.y += o.y; return self
    def len2(self): return (self.x * self.x + self.y * self.y) % 1000003
class Particle:
    def __init__(self, i): self.pos = Vec(i, 0); self.vel = Vec(1, i % 7)
    def step(self, k): self.pos.add(Vec(self.vel.x * k, self.vel.y * k)); return self.pos.len2()
ps = [Particle(i) for i in range(1000)]
t0 = time.process_time()
acc = 0
for r in range(400):
    for p in ps: acc = (acc + p.step(r % 3)) % 1000003
t = time.process_time() - t0
print(acc)
print("time", t)
