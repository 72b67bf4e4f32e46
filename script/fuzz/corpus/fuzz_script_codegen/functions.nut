local function f(a, b = 2) { return a + b }
local function g(...) { return vargv.len() }
return f(1) + g(1, 2)
