#allow-switch-statement
function gen(n) { for (local i = 0; i < n; i++) yield (@(v) v + 100)(i) }
function tries() {
  try { throw "x" } catch (e) { return [@() e, @() "k", function() { return @() e }] }
}
function sw(k) {
  switch (k) {
    case 1: let q = 3; return function() { return @() q }
    default: return (@() 9)()
  }
}
function directive() {
  #allow-delete-operator
  return function() { return @(t) delete t.a }
}
function memo() { return static(@() 5) }
const function cf() { return (@() 2)() }
function defaults() { let d = 1; return [function(a = 1) { return a }, function(a = d) { return a }, function(a: int = 1) { return a }] }
