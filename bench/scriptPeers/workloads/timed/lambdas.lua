-- map, filter and reduce over an array with small lambdas, some of them
-- composed from others (each call of a composed one calls the two it
-- closes over).
local function map(t, f) local r = {} for i = 1, #t do r[i] = f(t[i]) end return r end
local function filter(t, f) local r, n = {}, 0 for i = 1, #t do local v = t[i] if f(v) then n = n + 1 r[n] = v end end return r end
local function reduce(t, f, acc) for i = 1, #t do acc = f(acc, t[i]) end return acc end

local function compose(f, g) return function(x) return f(g(x)) end end
local function scale(k) return function(x) return x * k end end
local function shift(k) return function(x) return x + k end end
local step = compose(shift(7), scale(3))
local odd = function(x) return x % 2 == 1 end
local small = compose(function(x) return x < 2000000 end, step)

local data = {}
for i = 0, 199999 do data[i + 1] = (i * 7919) % 1000003 end

local t0 = os.clock()
local total = 0
for round = 1, 10 do
  local mapped = map(data, step)
  local kept = filter(filter(mapped, odd), small)
  total = (total + reduce(kept, function(acc, x) return (acc + x) % 1000003 end, 0) + #mapped) % 1000003
end
local t = os.clock() - t0
print(total)
print("time " .. t)
