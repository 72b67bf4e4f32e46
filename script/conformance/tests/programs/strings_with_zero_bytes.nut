// A string holds any byte, the zero byte too: escapes in literals, keys of
// tables, texts made at run time and the library's string functions keep it.
let made = "a" + (0).tochar() + "b"
println("hex escape: " + "a\x00b".len() + " " + ("a\x00b" == made))
println("zero escape: " + "a\0b".len() + " " + ("a\0b" == made))
println("made: " + made.len() + " " + made[1] + " " + made[2])
println("unicode escape: " + "a\u0000b".len() + " " + ("a\u0000b" == made))
println("two zeros: " + "\0\0".len() + " " + "x\x00\x00y".len())
println("different after the zero: " + ("a\0b" == "a\0c") + " " + ("a\0b" != "a\0c"))
println("zero at the end: " + "ab\0".len() + " " + ("ab\0" == "ab"))
let t = { ["k\0one"] = 1 }
t["k\0two"] <- 2
println("table keys: " + t.len() + " " + t["k\0one"] + " " + t["k\0two"] + " " + ("k" in t))
foreach (k, v in t)
  if (v == 1)
    println("key kept: " + k.len())
println("slice: " + "a\0bc".slice(1).len() + " " + "a\0bc".slice(2))
println("split at zero bytes: " + "a\0b\0c".split("\0").len() + " " + "a\0b\0c".split("\0")[2])
println("concat: " + ("x\0" + "\0y").len())
println("tostring: " + "q\0r".tostring().len())
let compiled = compilestring("return \"c\\0d\"")
println("compiled at run time: " + compiled().len())
let verbatim = @"v\0w"
println("verbatim keeps the backslash: " + verbatim.len())
let { blob } = require("iostream")
let record = blob()
record.writeobject({ ["k\0z"] = "v\0w" })
record.seek(0)
let back = record.readobject()
foreach (k, v in back)
  println("object record: " + k.len() + " " + v.len() + " " + (v == "v\0w"))
const ZERO_CONSTANT = "c\0d\0e"
enum Texts { WITH_ZERO = "e\0f" }
println("constant: " + ZERO_CONSTANT.len() + " enum: " + Texts.WITH_ZERO.len())
let n = 5
println("template: " + $"t\0{n}\0".len())
println("class member: " + (class { name = "m\0n" })().name.len())
let five = "A\0B\0C"
println("replace: " + five.replace("\0", "-"))
println("case: " + five.tolower().len() + " " + five.toupper().len() + " " + (five.tolower() == "a\0b\0c"))
println("strip: " + ("  " + five + "  ").strip().len())
println("prefix and suffix: " + five.startswith("A\0B") + " " + five.endswith("\0C") + " " + five.startswith("A\0X"))
println("join: " + "\0".join(["a", "b"]).len())
println("escape: " + five.escape())
println("hash differs after the zero: " + (five.hash() != "A\0X\0C".hash()))
