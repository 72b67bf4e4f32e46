function type(v) { return "int" }
function cases(use, x) {
  use(type(x) == "int")
}
return cases
