// Method calls on class instances: a small particle system in integers
// (methods reading and writing fields, a new instance per step).
class Vec {
  x = 0
  y = 0
  constructor(x_, y_) { this.x = x_; this.y = y_ }
  function add(o) { this.x += o.x; this.y += o.y; return this }
  function len2() { return (this.x * this.x + this.y * this.y) % 1000003 }
}
class Particle {
  pos = null
  vel = null
  constructor(i) { this.pos = Vec(i, 0); this.vel = Vec(1, i % 7) }
  function step(k) { this.pos.add(Vec(this.vel.x * k, this.vel.y * k)); return this.pos.len2() }
}
local ps = []
for (local i = 0; i < 1000; i++) ps.append(Particle(i))
local t0 = clock()
local acc = 0
for (local round = 0; round < 400; round++)
  foreach (p in ps) acc = (acc + p.step(round % 3)) % 1000003
local t = clock() - t0
print(acc + "\n")
print("time " + t + "\n")
