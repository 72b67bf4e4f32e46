function cases(use, a, b, c) {
  local first = use(a.items[b].value * c.scale + a.offset, b.first, c.second, a.items[c].value * b.scale)
  local second = use(a.items[b].value * c.scale + a.offset, b.first, c.second, a.items[c].value * b.scale)
  local third = use(a.items[b].value * c.scale + a.offset, b.first, c.third, a.items[c].value * b.scale)
  local small1 = a + b
  local small2 = a + b
  return [first, second, third, small1, small2]
}
return cases
