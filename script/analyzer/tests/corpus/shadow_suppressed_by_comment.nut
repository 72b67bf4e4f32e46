function f(x) {
  local x = 1 // -ident-hides-ident
  local y = 1
  local y = 2 // -w227
  return x + y
}
