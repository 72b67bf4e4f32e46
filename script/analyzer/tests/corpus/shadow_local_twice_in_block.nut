function f() {
  local a = 1
  local a = 2
  return a
}
