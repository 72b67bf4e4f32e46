enum E { A, B = -1, C = "s" }
const X = 3
global const function [pure] f() {}
s = $"a{x}b{y + 1}"
#pos:10:2
while (i < 3) i++
