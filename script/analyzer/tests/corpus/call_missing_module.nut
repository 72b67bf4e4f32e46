let f = require("foo")
let n = require("nothing")
let m = require("m")
let s = require("bar") // -skip-require
return [f, n, m.a, s]
