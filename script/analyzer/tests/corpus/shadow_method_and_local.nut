class C {
  function foo() {
    return 1
  }
}
let t = {
  function foo() {
    return 2
  }
}
local foo = 3
return [C, t, foo]
