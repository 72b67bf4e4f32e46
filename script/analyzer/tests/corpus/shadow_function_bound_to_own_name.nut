let f = function f() {
  return 1
}
local g = function g() {
  return 2
}
return [f, g]
