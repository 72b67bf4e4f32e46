local a = 1, b = 2
let f = @(x) x * 2
function g(p, q = 1) { return p + q }
function h(p, ...) {}
