-- A store of records by string key: look-ups, field updates (by a literal
-- name and by a name held in a variable), deletes and re-inserts, the way a
-- cache of users or items is kept.
local store = {}
local n = 100000
local size = 0
for i = 0, n - 1 do
  store["user" .. i] = { name = "name" .. i, score = i % 1000, level = i % 10, active = true, visits = 0 }
  size = size + 1
end

local function bump(rec, field, by)
  rec[field] = rec[field] + by
  return rec[field]
end

local fields = {"score", "visits", "level"}
local t0 = os.clock()
local total = 0
local seed = 7
for round = 1, 20 do
  for j = 0, n - 1 do
    seed = (seed * 1103515245 + 12345) % 2147483648
    local key = "user" .. (seed % n)
    local rec = store[key]
    if rec == nil then
      store[key] = { name = "again" .. j, score = 0, level = 1, active = true, visits = 0 }
      size = size + 1
    else
      rec.score = rec.score + rec.level
      bump(rec, fields[j % 3 + 1], 1)
      if rec.score > 5000 then
        total = (total + rec.score + rec.visits) % 1000003
        store[key] = nil
        size = size - 1
      elseif rec.active then
        total = (total + rec.level) % 1000003
      end
    end
  end
end
local t = os.clock() - t0
print(total + size)
print("time " .. t)
