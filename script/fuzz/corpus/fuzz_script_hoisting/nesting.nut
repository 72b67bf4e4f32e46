let top = 1
function outer(p, q = 2) {
  let a = 3
  local b = 4, c = function() { return function() { return @() b + p } }
  return [function inner() { return @() top + q }, @() 2, c]
}
function shadow() {
  let x = 1
  return function() { let y = x; let x = 5; return @() y + x }
}
enum Top { A = 1 }
function consts() {
  const K = 7
  enum E { B = 2 }
  return function() { return [@() K, @() E.B, @() Top.A] }
}
