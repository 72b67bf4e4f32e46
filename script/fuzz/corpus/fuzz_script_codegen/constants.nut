global const G = 2 * 3
enum E { A, B = "b" }
const T = {x = [1, E.B]}
let [p, q = 4] = [G, T.x[1]]
return p ?? q
