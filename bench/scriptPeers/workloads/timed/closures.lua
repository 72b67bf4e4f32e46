-- Closures over loop variables: handlers made in a loop, then called.
local t0 = os.clock()
local total = 0
for round = 1, 50 do
  local handlers = {}
  for i = 0, 1999 do
    local k = i * 3
    handlers[#handlers + 1] = function(x) return x + k + i end
  end
  local counter = 0
  local bump = function(n) counter = counter + n; return counter end
  for idx, h in ipairs(handlers) do
    for j = 0, 9 do total = (total + bump(h(j) % 7)) % 1000003 end
  end
end
local t = os.clock() - t0
print(total)
print("time " .. t)
