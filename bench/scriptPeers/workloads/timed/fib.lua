-- Recursive fib: the cost of a script call and return.
local function fib(n) if n < 2 then return n end return fib(n - 1) + fib(n - 2) end
local t0 = os.clock()
local r = fib(32)
local t = os.clock() - t0
print(r)
print("time " .. t)
