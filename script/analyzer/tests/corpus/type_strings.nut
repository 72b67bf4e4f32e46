function cases(use, x) {
  use(type(x) == "int")
  use(type(x) == "nul")
  use("in" == type(x))
  use(type(x) == "integer")
  use(type(x) in ["table", "aray"])
  use(type(x) in { flaot = 1 })
  use(type(x) in ["tabel"].totable())
  local t = "intger"
  use(type(x) == t)
  use(typeof x == "strng")
  use(typeof x == "Strng")
  use(typeof x == "qwerty")
  use(typeof x in ["aray", "Aray"])
}
return cases
