function mkWatched(...) { return vargv }
let a = persist("id", @() 1)
let b = persist("id", @() 2)
let c = persist("other", @() 3)
let w = mkWatched(persist, "other", 4)
let x = mkWatched(persist, "fresh", 5)
return [a, b, c, w, x]
