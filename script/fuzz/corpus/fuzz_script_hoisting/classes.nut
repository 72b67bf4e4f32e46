class B { function hi() { return "B" } }
class C(B) {
  x = @() 1
  function hi() {
    let f = @() base
    let g = function() { return @() this }
    return [1, 2].map(@(v) v + this.x())
  }
  static function s() { return (function() { return @() 3 })() }
}
function mk(base0) { return class(base0) { function f() { return (@() 7)() } } }
