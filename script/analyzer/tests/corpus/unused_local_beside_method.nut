local foo = 1
let t = {
  function foo() {
    return 0
  }
}
class C {
  function foo() {
    return 1
  }
}
print(foo, t, C)
let unusedTable = {
  x = 1
}
