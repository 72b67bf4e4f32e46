function cases(use, list) {
  use(list.filter(@(v) v > 1))
  use(list.filter(function(v) { if (v) return "s"; return false }))
  use(list.filter(function(v) { if (v) return true }))
  use(list.map(function(v) { if (v) return 1 }))
  use(list.map(@(v) v + 1))
  list.each(function(v) { return v != null })
  list.each(@(v) use(v))
  list.each(function(v) { use(v) })
}
return cases
