// A million integers sorted by a script comparator. The comparisons are
// counted in a sort of a copy first (untimed), so the time per comparison
// can be set beside another runtime's.
local seed = 12345
local data = array(1000000)
for (local i = 0; i < data.len(); i++) {
  seed = (seed * 16807) % 2147483647
  data[i] = seed % 1000000
}

local count = 0
local counted = clone data
counted.sort(function(x, y) { count++; return x <=> y })

local a = clone data
local t0 = clock()
a.sort(@(x, y) x <=> y)
local t = clock() - t0

local check = 0
for (local i = 0; i < a.len(); i += 1000)
  check = (check * 31 + a[i]) % 1000003
print(check + "\n")
print("time " + t + "\n")
print("count " + count + "\n")
