let m = require("m")
require("m")
require("other")
function later() {
  return require("m")
}
return [m, later]
