const MIN_INT = 0x8000000000000000
function cases(use, tbl, x, FLAG) {
  use(x && true)
  use(x || FLAG)
  use([] && x)
  use(x && tbl)
  tbl.foo <- function bar() {}
  tbl.baz <- function baz() {}
  tbl.qux <- @() 0
  tbl["my-key"] <- function other() {}
  use(x + {})
  use(x + tbl)
  use(5 / 0)
  use(5 / 0.0)
  use(x / false)
  use(x % null)
  use(x / -0.0)
  use(5 / 2)
  use(7 % 2)
  use(4 / 2)
  use(MIN_INT / -1)
  use(MIN_INT / 1)
}
return cases
