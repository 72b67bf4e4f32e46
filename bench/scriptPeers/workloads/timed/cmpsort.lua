-- A million integers sorted by a script comparator. The comparisons are
-- counted in a sort of a copy first (untimed), so the time per comparison
-- can be set beside another runtime's.
local seed = 12345
local data = {}
for i = 1, 1000000 do
  seed = (seed * 16807) % 2147483647
  data[i] = seed % 1000000
end

local function copy(t) local c = {} for i = 1, #t do c[i] = t[i] end return c end

local count = 0
table.sort(copy(data), function(x, y) count = count + 1 return x < y end)

local a = copy(data)
local t0 = os.clock()
table.sort(a, function(x, y) return x < y end)
local t = os.clock() - t0

local check = 0
for i = 1, #a, 1000 do check = (check * 31 + a[i]) % 1000003 end
print(check)
print("time " .. t)
print("count " .. count)
