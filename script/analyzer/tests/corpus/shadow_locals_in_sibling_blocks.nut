function f(c) {
  if (c) {
    local a = 1
    return a
  }
  else {
    local a = 2
    return a
  }
}
