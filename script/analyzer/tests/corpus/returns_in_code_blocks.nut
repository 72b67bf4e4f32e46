#allow-compiler-internals
// A return inside a code-block expression is one of the function's exits.
function zeroTwice(x) {
  local y = x + $${ return 0 }
  return 0
}
function zeroThenOne(x) {
  local y = x + $${ return 0 }
  return 1
}
return [zeroTwice, zeroThenOne]
