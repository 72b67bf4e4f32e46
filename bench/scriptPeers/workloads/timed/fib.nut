// Recursive fib: the cost of a script call and return.
function fib(n) { return n < 2 ? n : fib(n - 1) + fib(n - 2) }
local t0 = clock()
local r = fib(32)
local t = clock() - t0
print(r + "\n")
print("time " + t + "\n")
