function f(_x) {
  local _x = 1
  foreach (_x in [1]) {
    print(_x)
  }
  return _x
}
