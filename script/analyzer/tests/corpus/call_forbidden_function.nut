function f(obj) {
  return [obj.dangerous(1), obj.safe(2), notDangerous()]
}
dangerous()
return f
