// map, filter and reduce over an array with small lambdas, some of them
// composed from others (each call of a composed one calls the two it
// closes over).
let compose = @(f, g) @(x) f(g(x))
let scale = @(k) @(x) x * k
let shift = @(k) @(x) x + k
let step = compose(shift(7), scale(3))
let odd = @(x) x % 2 == 1
let small = compose(@(x) x < 2000000, step)

local data = array(200000)
for (local i = 0; i < data.len(); i++)
  data[i] = (i * 7919) % 1000003

local t0 = clock()
local total = 0
for (local round = 0; round < 10; round++) {
  let mapped = data.map(step)
  let kept = mapped.filter(odd).filter(small)
  total = (total + kept.reduce(@(acc, x) (acc + x) % 1000003, 0) + mapped.len()) % 1000003
}
local t = clock() - t0
print(total + "\n")
print("time " + t + "\n")
