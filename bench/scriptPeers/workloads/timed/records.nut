// A store of records by string key: look-ups, field updates (by a literal
// name and by a name held in a variable), deletes and re-inserts, the way a
// cache of users or items is kept.
local store = {}
local n = 100000
for (local i = 0; i < n; i++)
  store["user" + i] <- { name = "name" + i, score = i % 1000, level = i % 10, active = true, visits = 0 }

function bump(rec, field, by) {
  rec[field] = rec[field] + by
  return rec[field]
}

let fields = ["score", "visits", "level"]
local t0 = clock()
local total = 0
local seed = 7
for (local round = 0; round < 20; round++) {
  for (local j = 0; j < n; j++) {
    seed = (seed * 1103515245 + 12345) % 2147483648
    let key = "user" + (seed % n)
    if (!(key in store)) {
      store[key] <- { name = "again" + j, score = 0, level = 1, active = true, visits = 0 }
      continue
    }
    let rec = store[key]
    rec.score += rec.level
    bump(rec, fields[j % 3], 1)
    if (rec.score > 5000) {
      total = (total + rec.score + rec.visits) % 1000003
      store.rawdelete(key)
    }
    else if (rec.active)
      total = (total + rec.level) % 1000003
  }
}
local t = clock() - t0
print((total + store.len()) + "\n")
print("time " + t + "\n")
