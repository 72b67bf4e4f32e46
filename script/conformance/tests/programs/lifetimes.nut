// A value lives as long as something holds it: once the frames that held a
// local array are left, a weak reference to it no longer resolves, however
// the array was passed on. Each scenario first shows the reference alive
// while the array is held (read into a local: a returned call is a tail
// call, which leaves the caller's frame, and its locals, first).
let { withDelegate } = require("conformance")
let seen = {}
// A table slot holding a weak reference reads as its target, null once gone.
let state = @(name) seen[name] == null ? "gone" : "alive"
let function remember(name, x) {
  seen[name] <- x.weakref()
  return 0
}
let function report(name, heldState) {
  println(name + ": " + heldState + " then " + state(name))
}

let function viaScriptCall() {
  local a = [1]
  remember("script to script", a)
  let held = state("script to script")
  return held
}
report("script to script", viaScriptCall())

let function viaManyArguments() {
  local a = [1], b = [2], c = [3]
  let take = function(p, q, r) {
    remember("third argument", r)
    return p.len() + q.len()
  }
  take(a, b, c)
  let held = state("third argument")
  return held
}
report("third argument", viaManyArguments())

let function viaNativeCallback() {
  local a = [[7]]
  a.map(@(x) remember("native to script", x))
  let held = state("native to script")
  return held
}
report("native to script", viaNativeCallback())

let function viaNativeCall() {
  local a = [1]
  local len = [a].len()
  remember("script to native", a)
  let held = state("script to native") + " " + len
  return held
}
report("script to native", viaNativeCall())

let function tailRemember(x) {
  return remember("tail call", x)
}
let function viaTailCall() {
  local a = [1]
  tailRemember(a)
  let held = state("tail call")
  return held
}
report("tail call", viaTailCall())

let function viaPcall() {
  local a = [1]
  remember.pcall(null, "pcall", a)
  let held = state("pcall")
  return held
}
report("pcall", viaPcall())

let function viaAcall() {
  local a = [1]
  remember.acall([null, "acall", a])
  let held = state("acall")
  return held
}
report("acall", viaAcall())

let function viaCall() {
  local a = [1]
  remember.call(null, "call", a)
  let held = state("call")
  return held
}
report("call", viaCall())

let function holdWhileRunning(x) {
  remember("generator resume", x)
  yield 1
  return 2
}
let function viaGenerator() {
  local a = [1]
  let g = holdWhileRunning(a)
  resume g
  resume g
  let held = state("generator resume") + " " + g.getstatus()
  return held
}
report("generator resume", viaGenerator())

let function viaConstructor() {
  local a = [1]
  class Keeper {
    constructor(x) { remember("constructor", x) }
  }
  Keeper(a)
  let held = state("constructor")
  return held
}
report("constructor", viaConstructor())

let function viaMetamethod() {
  local a = [1]
  let t = withDelegate({}, { function _get(key) { return remember("metamethod", key) } })
  t[a]
  let held = state("metamethod")
  return held
}
report("metamethod", viaMetamethod())

let function viaLoop() {
  local held = null
  for (local i = 0; i < 3; i++) {
    local a = [i]
    remember("loop " + i, a)
    held = state("loop " + i)
  }
  return held
}
report("loop 2", viaLoop())

// A local of a frame that has returned, captured by nothing.
let function returnsNothing() {
  local a = [1]
  remember("own local", a)
  return null
}
returnsNothing()
println("own local: " + state("own local"))

// Kept by a closure, the array stays.
let function captured() {
  local a = [1]
  remember("captured", a)
  return @() a.len()
}
let f = captured()
println("captured: " + state("captured") + " " + f())

// A value held only by the registers a call passed it in is gone once the
// call has returned and the caller lets its own reference go, while the
// caller still runs.
local watched = null
let function stateOfWatched() { return watched.ref() == null ? "gone" : "alive" }
let function ignore(_x) { return 0 }
// A closure whose captured value is closed over: called straight from the
// register its maker's result went to, that register then takes the result.
let function closeOver(x) { return @() x.len() }
// What a frame that a tail call replaced held is let go once the call is
// done: the local the arguments overwrite, one above them, the callee and
// the replaced function (each captures a local, so none is hoisted).
let function tailTarget(n) { return n + 1 }
let function dropOverwrittenByTail() { local a = [1]; watched = a.weakref(); return tailTarget(0) }
let function dropAboveTailArguments() { local pad = 0, a = [1]; watched = a.weakref(); return tailTarget(pad) }
let temporaryArguments = [
  ["local a tail call's arguments overwrite", function() { local r = dropOverwrittenByTail(); local held = stateOfWatched() + " " + r; return held }],
  ["local above a tail call's arguments", function() { local r = dropAboveTailArguments(); local held = stateOfWatched() + " " + r; return held }],
  ["callee of a tail call", function() { local k = 2; local f = @(n) n * k; watched = f.weakref(); local r = (@(g) g(4))(f); f = null; local held = stateOfWatched() + " " + r; return held }],
  ["function a tail call replaced", function() { local k = 4; local outer = function(g) { return g(k) }; watched = outer.weakref(); local r = outer(@(n) n * 3); outer = null; local held = stateOfWatched() + " " + r; return held }],
  ["map's results dropped", function() { local a = [1]; watched = a.weakref(); local m = [0, 1].map(@(_x) a); m = null; a = null; local held = stateOfWatched(); return held }],
  ["kept by map's results", function() { local a = [1]; watched = a.weakref(); local m = [0].map(@(_x) a); a = null; local held = stateOfWatched() + " " + m[0][0]; return held }],
  ["filter's arguments", function() { local a = [1]; watched = a.weakref(); local f = [a, [2, 3]].filter(@(x) x.len() > 1); a = null; local held = stateOfWatched() + " " + f.len(); return held }],
  ["reduce's arguments", function() { local a = [1]; watched = a.weakref(); local n = [a, [2]].reduce(@(s, x) s + x.len(), 0); a = null; local held = stateOfWatched() + " " + n; return held }],
  ["called closure made by a call", function() { local a = [1]; watched = a.weakref(); local n = closeOver(a)(); a = null; local held = stateOfWatched() + " " + n; return held }],
  ["called closure kept in a local", function() { local a = [1]; watched = a.weakref(); local g = closeOver(a); local n = g(); a = null; local held = stateOfWatched() + " " + n; return held }],
  ["inline len of a temporary", function() { local a = [1]; watched = a.weakref(); local n = [a].len(); a = null; local held = stateOfWatched(); return held }],
  ["native method of a temporary", function() { local a = [1]; watched = a.weakref(); local s = [a].tostring(); a = null; local held = stateOfWatched(); return held }],
  ["script call with a temporary", function() { local a = [1]; watched = a.weakref(); ignore([a]); a = null; local held = stateOfWatched(); return held }],
  ["script call with the local", function() { local a = [1]; watched = a.weakref(); local r = ignore(a); a = null; local held = stateOfWatched(); return held }],
  ["map over a temporary", function() { local a = [1]; watched = a.weakref(); local m = [a].map(@(x) x.len()); a = null; local held = stateOfWatched(); return held }],
  ["inline len of the local", function() { local a = [1]; watched = a.weakref(); local n = a.len(); a = null; local held = stateOfWatched(); return held }],
  ["append then drop", function() { local a = [1]; watched = a.weakref(); local q = []; q.append(a); q = null; a = null; local held = stateOfWatched(); return held }],
  ["pcall with a temporary", function() { local a = [1]; watched = a.weakref(); ignore.pcall(null, [a]); a = null; local held = stateOfWatched(); return held }],
  ["constructor with a temporary", function() { local a = [1]; watched = a.weakref(); class K { constructor(_x) {} } K([a]); a = null; local held = stateOfWatched(); return held }],
  ["sorted with a comparator", function() { local a = [1]; watched = a.weakref(); local s = [[2], a, [0]].sort(@(p, q) p[0] <=> q[0]); s = null; a = null; local held = stateOfWatched(); return held }],
  ["kept by a sorted array", function() { local a = [1]; watched = a.weakref(); local s = [[2], a].sort(@(p, q) p[0] <=> q[0]); a = null; local held = stateOfWatched() + " " + s[0][0]; return held }]
]
foreach (c in temporaryArguments)
  println(c[0] + ": " + c[1]())
