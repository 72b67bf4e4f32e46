// The type classes of the "types" module construct their values from every
// place a script keeps them, and so do the base library's classes made by
// scripts.
let { constructEverywhere } = require("shapes.nut")
let { Integer, Float, Bool, String, Array, Table, WeakRef, Null } = require("types")

let show = @(x) typeof x + " " + x
constructEverywhere("Integer", Integer, "12", show)
constructEverywhere("Float", Float, "2.5", show)
constructEverywhere("Bool", Bool, 0, show)
constructEverywhere("String", String, 34, show)
constructEverywhere("Array", Array, 3, @(a) typeof a + " " + a.len())
constructEverywhere("Null", Null, 5, @(n) typeof n)
// An array element that is a weak reference reads as its target: the shapes
// that pass the result through an array answer the array itself.
let kept = [1]
constructEverywhere("WeakRef", WeakRef, kept, @(w) typeof w + " " + (typeof w == "weakref" ? w.ref() : w).len())

class Point {
  x = 0
  constructor(v) {
    this.x = v
  }
  function twice() {
    return this.x * 2
  }
}
constructEverywhere("script class", Point, 21, @(p) typeof p + " " + p.twice())

// Classes whose constructor takes no argument.
class Plain {
  y = 4
}
let P = Plain
let T = Table
let fromField = { P, T }
println("class without constructor: " + P().y + " " + fromField.P().y + " " + [P].map(@(c) c().y)[0])
println("Table: " + typeof T() + " " + typeof fromField.T() + " " + [T].map(@(c) typeof c())[0])
