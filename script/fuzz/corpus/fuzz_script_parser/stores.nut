#allow-delete-operator
local t = {a = 1, "b": 2, [3] = 4, c = [5, 6], function m() { return this.a }}
let o = {f = 21}
local v = 0
local function bump() { ++v; v++; --v; v-- ; return v }
t.a = 1
t?.a = 2
t.len = 3
t[v] = 4
t.c[1] = 7
o.f *= 2
t.a -= 1; t.a /= 2; t.a %= 3; t.a += "x"
t.n <- 8
t["k" + v] <- 9
t.a++; --t.a; ++t.c[0]
delete t.n
class Base { x = 1; static s = 2; constructor(a) { this.x = a } function get() { return this.x } }
class Derived(Base) { y = [1, 2]; function get() { return base.get() + this.y[0] } }
local d = Derived(3)
d.x = 4
v = d.get()
return [t, o, d, v, {[1] = 2}, [], {}]
