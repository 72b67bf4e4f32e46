// The classes of the script libraries with native constructors, built from
// every place a script keeps them; each result is described by what only
// an instance of that class answers.
let { constructEverywhere } = require("shapes.nut")
let string = require("string")
let iostream = require("iostream")
let { regexp } = require("string")
let { blob } = require("iostream")

let describeRegexp = @(r) typeof r + " " + r.match("aaa") + " " + r.match("b") + " " + r.subexpcount()
let describeBlob = @(b) typeof b + " " + b.len()

constructEverywhere("regexp", regexp, "a+", describeRegexp)
constructEverywhere("module regexp", string.regexp, "a+", describeRegexp)
constructEverywhere("blob", blob, 5, describeBlob)
constructEverywhere("module blob", iostream.blob, 5, describeBlob)

// The forms the authors of skins write at the top of a file.
let R = regexp
println("top-level local regexp: " + typeof R("a"))
println("direct regexp: " + typeof regexp("a"))
println("top-level destructured blob: " + blob(5).len())
local b = blob(3)
b.writen(7, 'b')
println("blob written: " + b.len() + " " + b.tell())
let found = regexp(@"(\d+)-(\d+)").capture("ab 12-345")
println("regexp capture: " + found.len() + " " + found[1].begin + " " + found[2].end)
