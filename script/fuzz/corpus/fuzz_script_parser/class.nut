class C(B) { static s = 1; constructor(a) { base.constructor(a) } function f() { return this.s } }
t = {x, "k v": 1, [k] = 2}
