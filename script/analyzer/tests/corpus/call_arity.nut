function f(a, b) { return a + b }
function g(a, b = 1) { return a + b }
function h(a, ...) { return [a, vargv] }
class C {
  constructor(x) { this.x <- x }
  x = null
}
class D {}
function k(x, a_) { return [x, a_] }
function cases(use, a, b, c, x, y, z, A_, unknown) {
  use(f(1, 2, 3))
  use(f(1, 2))
  use(g(1))
  use(g())
  use(h())
  use(h(1, 2, 3))
  use(C())
  use(C(1))
  use(D(1, 2))
  use(f(b, a))
  use(f(A_, 1))
  use(k(A_, 1))
  use(unknown(1, 2, 3))
  let f1 = function(p, q) { return p + q }
  let f2 = function(p, q = 1) { return p + q }
  let f3 = function(p, q, ...) { return [p, q, vargv] }
  use((c ? f1 : f2)(x, y, z))
  use((c ? f2 : f1)(x))
  use((c ? f3 : f1)())
  use((c ? f1 : unknown)(x, y))
}
return cases
