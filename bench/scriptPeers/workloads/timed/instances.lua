-- Method calls on class instances: a small particle system in integers.
local Vec = {} Vec.__index = Vec
function Vec.new(x, y) return setmetatable({x = x, y = y}, Vec) end
function Vec:add(o) self.x = self.x + o.x; self.y = self.y + o.y; return self end
function Vec:len2() return (self.x * self.x + self.y * self.y) % 1000003 end
local Particle = {} Particle.__index = Particle
function Particle.new(i) return setmetatable({pos = Vec.new(i, 0), vel = Vec.new(1, i % 7)}, Particle) end
function Particle:step(k) self.pos:add(Vec.new(self.vel.x * k, self.vel.y * k)); return self.pos:len2() end
local ps = {}
for i = 0, 999 do ps[#ps + 1] = Particle.new(i) end
local t0 = os.clock()
local acc = 0
for round = 0, 399 do
  for _, p in ipairs(ps) do acc = (acc + p:step(round % 3)) % 1000003 end
end
local t = os.clock() - t0
print(acc)
print("time " .. t)
