enum E {
  A = 1
  B = 2
}
function f() {
  enum E {
    A = 10
    C = 30
  }
  return E.A
}
