function f(x) {
  local x = 1
  return x
}
