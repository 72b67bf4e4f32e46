enum E {
  A = 1
}
function f() {
  local A = 2
  local E = 3
  return A + E
}
