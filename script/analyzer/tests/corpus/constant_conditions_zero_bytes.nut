function cases(use, x) {
  use(x == "a\0b" && x == "a\0c")
  use(x == "a\0b" || x != "a\0c")
  use("a\0b" == "a\0c")
  use("a\0b" != "a\0b")
  use(x == "k\0" && x == "k")
}
return cases
