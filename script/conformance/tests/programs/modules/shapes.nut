// Every place a script keeps a value it then calls: a class (or any
// callable) called from each of them must give what a call of it gives.
// Each shape takes the callable and one argument and answers the call's
// result.

let function fromLocal(C, a) {
  let K = C
  let r = K(a)
  return r
}

let function fromLocalReturned(C, a) {
  let K = C
  return K(a)
}

let function fromParameter(C, a) {
  return C(a)
}

let function fromUpvalue(C, a) {
  let call = @() C(a)
  return call()
}

let function fromTableField(C, a) {
  let t = { k = C }
  return t.k(a)
}

let function fromArrayElement(C, a) {
  let arr = [null, C]
  return arr[1](a)
}

let function fromCallResult(C, a) {
  let get = @() C
  return get()(a)
}

let function insideMap(C, a) {
  return [a, a].map(@(x) C(x))[1]
}

let function insideFilter(C, a) {
  local made = null
  let source = [a]
  source.filter(function(x) {
    made = C(x)
    return true
  })
  return made
}

let function insideReduce(C, a) {
  return [a, a].reduce(@(_acc, x) C(x), null)
}

let function insideForLoop(C, a) {
  local last = null
  for (local i = 0; i < 3; i++)
    last = C(a)
  return last
}

let function insideForeach(C, a) {
  local made = []
  foreach (x in [a, a])
    made.append(C(x))
  return made[1]
}

let function asCallArgument(C, a) {
  let pass = @(v) v
  return pass(C(a))
}

let function inExpression(C, a) {
  let K = C
  return [K(a)][0]
}

let shapes = [
  ["local", fromLocal],
  ["local returned", fromLocalReturned],
  ["parameter", fromParameter],
  ["upvalue", fromUpvalue],
  ["table field", fromTableField],
  ["array element", fromArrayElement],
  ["call result", fromCallResult],
  ["map callback", insideMap],
  ["filter callback", insideFilter],
  ["reduce callback", insideReduce],
  ["for loop", insideForLoop],
  ["foreach loop", insideForeach],
  ["call argument", asCallArgument],
  ["array literal", inExpression]
]

// Prints "<shape> <name>: <describe(result)>" for every shape.
let function constructEverywhere(name, C, a, describe) {
  foreach (s in shapes) {
    local text = null
    try
      text = describe(s[1](C, a))
    catch (e)
      text = "error " + e
    println(s[0] + " " + name + ": " + text)
  }
}

return { constructEverywhere }
