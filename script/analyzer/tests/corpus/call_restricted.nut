function f() {
  keepref(1)
  return require("../x")
}
keepref(2)
require("./x")
require("a..b")
return f
