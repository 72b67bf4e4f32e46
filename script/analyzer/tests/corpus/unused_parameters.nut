function f(p, _q, used, ...) {
  return _q + used
}
function g(_fine) {
  return 0
}
return [f, g]
