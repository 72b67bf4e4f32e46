// The classes bound by the game libraries, built from every place a script
// keeps them (as the skin scripts of the launcher write them: destructured
// imports, module fields, locals, callbacks); each result is described by
// what only an instance of that class answers.
let { constructEverywhere } = require("shapes.nut")
let frp = require("frp")
let { Watched, Computed } = require("frp")
let math = require("tarsk.math")
let { Point2, Point3, IPoint2, Color4, E3DCOLOR } = require("tarsk.math")
let DataBlock = require("DataBlock")
let utf8 = require("utf8")
let regexp2 = require("regexp2")

constructEverywhere("Watched", Watched, 3, @(w) typeof w + " " + w.get())
constructEverywhere("module Watched", frp.Watched, "x", @(w) typeof w + " " + w.get())
let source = Watched(20)
constructEverywhere("Computed", Computed, @() source.get() + 1, @(c) typeof c + " " + c.get())
constructEverywhere("module Computed", frp.Computed, @() source.get() * 2, @(c) typeof c + " " + c.get())

constructEverywhere("Point2", Point2, Point2(3, 4), @(p) typeof p + " " + p.length())
constructEverywhere("module Point2", math.Point2, Point2(1, 2), @(p) p.tostring())
constructEverywhere("Point3", Point3, Point3(1, 2, 2), @(p) typeof p + " " + p.length())
constructEverywhere("IPoint2", IPoint2, IPoint2(5, 6), @(p) typeof p + " " + p.x + "," + p.y)
constructEverywhere("Color4", Color4, Color4(0.5, 0.25, 1, 1), @(c) typeof c + " " + c.g)
constructEverywhere("E3DCOLOR", E3DCOLOR, E3DCOLOR(1, 2, 3, 4), @(c) typeof c + " " + c.b)

let filled = DataBlock()
filled.setInt("x", 7)
constructEverywhere("DataBlock", DataBlock, filled, @(b) typeof b + " " + b.paramCount() + " " + b.getInt("x", 0))
constructEverywhere("utf8", utf8, "\xCE\xB1\xCE\xB2c", @(u) typeof u + " " + u.charCount())
constructEverywhere("regexp2", regexp2, "b+", @(r) typeof r + " " + r.match("abbc") + " " + r.fullmatch("abbc"))

// The forms at the top of a skin file.
let w = Watched(1)
w.set(2)
println("top-level Watched: " + w.get())
let c = Computed(@() w.get() * 10)
println("top-level Computed: " + c.get())
w.set(3)
println("top-level Computed after a change: " + c.get())
println("top-level Point2: " + Point2(6, 8).length() + " " + (Point2(1, 2) + Point2(3, 4)).tostring())
println("top-level DataBlock: " + DataBlock().paramCount())
println("top-level utf8: " + utf8("abc").charCount())
