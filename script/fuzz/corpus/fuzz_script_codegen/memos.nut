#allow-auto-freeze
let k = [1, 2, 3]
local function f(a) { return static (a + 1) }
local s = 0
for (local i = 0; i < 5; i++) s += static (2 * 3) + k[1]
local x: int = 1
x = 2
let y: string = "a" + x
async function af() { return 1 }
async function bf() { return await af() }
return s
