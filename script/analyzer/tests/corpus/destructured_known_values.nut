let {a, b} = t
let {a2 = 0, b2 = 1} = t
let [first, second] = arr
let [one, two = 2] = arr
let {c} = arr
let {d} = n
let {none} = t
print(a, b, a2, b2, first, second, one, two, c, d, none)
