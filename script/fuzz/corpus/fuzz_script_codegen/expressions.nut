#allow-compiler-internals
local k = 1
local v = $${ local f = @() k
 return f() }
class A { x = 1 static s = 2 }
return A().x + v + ::getroottable().len()
