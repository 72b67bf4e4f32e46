// Writing object records: the bytes of each value form, graphs that read
// back equal, the writer's errors, and writeobject/readobject as scripts
// call them.
#include "serializeTestSupport.h"

#include <cmath>

namespace
{
// Compares the records made from script values with exact bytes in hex, then reads records back
// and compares the values as text through the prelude's ::show. A record opens with ea and closes
// with fa; strings and classes are written in full the first time and by number afterwards, and
// the numbering starts again with the next record. Scripts build the values through eval, the
// native writer and reader do the work, and the table of allowed classes has to be handed to both
// sides when instances occur. The remaining tests push the limits on depth, class count and name
// length, and check the error texts.
struct FormCase
{
  const char *source; // returns the value
  const char *record; // hex
  // The text ::show makes of the value, which is coarser than the record: 1.0 shows as "1", the
  // same as the integer, so the bytes are what tells the two apart.
  const char *readBack;
};

TEST_F(SerializeTest, EachValueHasItsByteForm)
{
  // Integers take the narrowest form that holds them with their sign: 127 is the last for one
  // byte, so 128 becomes 25 80 00, low byte first, while 24 80 means -128. Small integers and some
  // common floats are a single byte; -0.0 shares the byte of 0.0 and loses its sign. A repeated
  // "ab" is 44 00, string number 0, but the empty string is 40 each time and takes no number.
  const FormCase cases[] = {
    {"return null", "ea 01 fa", "null"},
    {"return false", "ea 10 fa", "false"},
    {"return true", "ea 11 fa", "true"},
    {"return -1", "ea 20 fa", "-1"},
    {"return 0", "ea 21 fa", "0"},
    {"return 2", "ea 23 fa", "2"},
    {"return 3", "ea 24 03 fa", "3"},
    {"return -128", "ea 24 80 fa", "-128"},
    {"return 128", "ea 25 80 00 fa", "128"},
    {"return -129", "ea 25 7f ff fa", "-129"},
    {"return 32768", "ea 26 00 80 00 00 fa", "32768"},
    {"return -2147483648", "ea 26 00 00 00 80 fa", "-2147483648"},
    {"return 2147483648", "ea 27 00 00 00 80 00 00 00 00 fa", "2147483648"},
    {"return -9223372036854775807 - 1", "ea 27 00 00 00 00 00 00 00 80 fa", "-9223372036854775808"},
    {"return -1.0", "ea 30 fa", "-1"},
    {"return -0.5", "ea 31 fa", "-0.5"},
    {"return 0.0", "ea 32 fa", "0"},
    {"return -0.0", "ea 32 fa", "0"},
    {"return 0.5", "ea 33 fa", "0.5"},
    {"return 1.0", "ea 34 fa", "1"},
    {"return 2.0", "ea 35 fa", "2"},
    {"return 1.5", "ea 36 00 00 c0 3f fa", "1.5"},
    {"return \"\"", "ea 40 fa", "''"},
    {"return \"ab\"", "ea 41 02 61 62 fa", "'ab'"},
    {"return [\"ab\", \"ab\"]", "ea 51 02 41 02 61 62 44 00 fa", "['ab','ab']"},
    {"return [\"\", \"\"]", "ea 51 02 40 40 fa", "['','']"},
    {"return []", "ea 50 fa", "[]"},
    {"return {}", "ea 60 fa", "{}"},
    {"return {a = 1}", "ea 61 01 41 01 61 22 fa", "{'a':1}"},
    {"return {a = \"a\"}", "ea 61 01 41 01 61 44 00 fa", "{'a':'a'}"},
    {"return [[], {}, [null]]", "ea 51 03 50 60 51 01 01 fa", "[[],{},[null]]"},
  };
  for (const FormCase &c : cases)
  {
    SCOPED_TRACE(c.source);
    SQObjectPtr value = eval(c.source);
    // Writing and reading are checked apart, both against the literal record, so matching mistakes
    // on the two sides cannot cancel out.
    EXPECT_EQ(write(value), c.record);
    EXPECT_EQ(read(c.record), c.readBack);
  }
}

TEST_F(SerializeTest, LongFormsOfStringsCountsAndNumbers)
{
  // 256 elements take the four-byte count; a 300-byte string the two-byte length.
  std::string hex = write(eval("let a = []\nfor (local i = 0; i < 256; i++) a.append(null)\nreturn a"));
  // A byte is two digits and a space, so 18 characters are 6 bytes: ea, the form byte and the
  // count 256 as 00 01 00 00.
  EXPECT_EQ(hex.substr(0, 18), "ea 52 00 01 00 00 ");
  // The elements are one byte each, 3 characters, and the closing fa has no space after it, hence
  // the 2.
  EXPECT_EQ(hex.size(), 18 + 256 * 3 + 2);
  hex = write(eval("let t = {}\nfor (local i = 0; i < 256; i++) t[i] <- true\nreturn t"));
  EXPECT_EQ(hex.substr(0, 18), "ea 62 00 01 00 00 ");
  hex = write(eval("return ::rep(\"x\", 300)"));
  // 300 is 0x012c, stored low byte first as 2c 01.
  EXPECT_EQ(hex.substr(0, 12), "ea 42 2c 01 ");
  hex = write(eval("return ::rep(\"y\", 70000)"));
  // 70000 is 0x11170 and no longer fits two bytes, so form 43 carries four.
  EXPECT_EQ(hex.substr(0, 18), "ea 43 70 11 01 00 ");
  // The two extra characters are the quotes that ::show puts around a string.
  EXPECT_EQ(read(hex).size(), 70002u);
}

TEST_F(SerializeTest, StringNumbersWidenAfterTheFirst256)
{
  // 257 distinct strings, then the 257th again: number 256 needs two bytes.
  SQObjectPtr value = eval("let a = []\nfor (local i = 0; i < 257; i++) a.append(\"s\" + i)\na.append(\"s256\")\n"
                           "a.append(\"s0\")\nreturn a");
  std::string hex = write(value);
  // "s0" to "s256" take the numbers 0 to 256. The repeated "s256" needs form 45 with 256 as 00 01,
  // while "s0" still fits the one-byte form 44 00. Six bytes in hex are 17 characters.
  EXPECT_EQ(hex.substr(hex.size() - 17), "45 00 01 44 00 fa");
  EXPECT_EQ(read(hex), show(value));
  // Keys count as strings of the numbering too.
  EXPECT_EQ(write(eval("return [{k = 1}, {k = 2}, \"k\"]")), "ea 51 03 61 01 41 01 6b 22 61 01 44 00 23 44 00 fa");
}

TEST_F(SerializeTest, FloatBitsPass)
{
  // casti2f reinterprets the bits, giving a NaN with extra bits set. NaN is unequal to itself, so
  // the record's bytes are compared instead of the value.
  SQObjectPtr nan = eval("return ::casti2f(0x7fc00123)");
  ASSERT_EQ(nan.tag, OT_FLOAT);
  EXPECT_EQ(write(nan), "ea 36 23 01 c0 7f fa");
  SQObjectPtr back;
  ASSERT_EQ(readFrom(blobOf("ea 36 23 01 c0 7f fa"), &back), "ok");
  ASSERT_EQ(back.tag, OT_FLOAT);
  EXPECT_TRUE(std::isnan(back.val.fFloat));
  EXPECT_EQ(eval("return ::castf2i(::casti2f(0x7fc00123))").val.nInteger, 0x7fc00123);
  // The double form is narrowed; the reader accepts it, the writer never makes it.
  EXPECT_EQ(read("ea 37 00 00 00 00 00 00 f8 3f fa"), "1.5");
  // No short form fits 1e30, so it takes the four-byte one.
  EXPECT_EQ(write(eval("return 1e30")), "ea 36 ca f2 49 71 fa");
}

TEST_F(SerializeTest, InstancesWriteTheirClassOnceThenByNumber)
{
  SQObjectPtr cls = classes();
  // The first Point carries form 7f, the name's length and its text; the second is 70 00, class
  // number 0. Both are followed by the array that __getstate returned.
  EXPECT_EQ(write(eval("return [::Point(3, 4), ::Point(5, 6)]"), cls),
            "ea 51 02 7f 05 50 6f 69 6e 74 51 02 24 03 24 04 70 00 51 02 24 05 24 06 fa");
  EXPECT_EQ(read("ea 51 02 7f 05 50 6f 69 6e 74 51 02 24 03 24 04 70 00 51 02 24 05 24 06 fa", cls),
            "[Point(3,4),Point(5,6)]");
  // Class names are no strings of the numbering.
  EXPECT_EQ(write(eval("return [::Tagged(\"Tagged\"), \"Tagged\"]"), cls),
            "ea 51 02 7f 06 54 61 67 67 65 64 41 06 54 61 67 67 65 64 44 00 fa");
}

TEST_F(SerializeTest, MixedGraphsReadBackEqual)
{
  SQObjectPtr cls = classes();
  SQObjectPtr graph = eval(R"nut(
    let shared = {name = "shared", list = [1, 2, 3]}
    let box = ::Box()
    box.items = [::Point(1, 2), ::Tagged("t"), "name", {name = "inner"}]
    return {
      ints = [-1, 0, 2, 3, -129, 70000, 2147483648, -9223372036854775807],
      floats = [0.5, -2.5, 1e-20],
      flags = [true, false, null],
      names = ["name", "name", "", "other", "name"],
      nested = [[[[]]], {a = {b = {c = []}}}],
      twice = [shared, shared],
      box = box,
      boxes = [::Box(), box],
      points = [::Point(0.5, "y"), ::Point({x = 1}, [2])],
      tagged = ::Tagged()
    })nut");
  SQObjectPtr b = blob();
  ASSERT_EQ(writeTo(b, graph, cls), "");
  // Writing leaves the position at the end, so the reader needs it moved back to the record's
  // start.
  nativeBlob(b)->Seek(0, SQ_SEEK_SET);
  SQObjectPtr back;
  ASSERT_EQ(readFrom(b, &back, cls), "ok");
  // Equal text shows equal content. It cannot tell whether the table listed twice came back as one
  // table or as two copies.
  EXPECT_EQ(show(back), show(graph));
  // Box saves the size of the classes table it was given and turns `known` to "wrong" if the size
  // differs on reading.
  EXPECT_NE(show(back).find("Box([Point(1,2),Tagged('t'),'name',{'name':'inner'}],'made')"), std::string::npos)
      << "__setstate saw the classes table";
  // The reader must stop right after the end marker, since another record may follow in the same
  // stream.
  EXPECT_TRUE(nativeBlob(b)->EOS());
}

TEST_F(SerializeTest, RecordsFollowEachOtherInOneStream)
{
  SQObjectPtr cls = classes();
  SQObjectPtr b = blob();
  const char *sources[] = {"return [\"a\", ::Point(1, 1)]", "return {a = \"a\"}", "return [::Point(2, 2), \"a\"]"};
  for (const char *src : sources)
    ASSERT_EQ(writeTo(b, eval(src), cls), "");
  // Each record numbers its strings and classes afresh.
  EXPECT_EQ(bytes(b), "ea 51 02 41 01 61 7f 05 50 6f 69 6e 74 51 02 22 22 fa "
                      "ea 61 01 41 01 61 44 00 fa "
                      "ea 51 02 7f 05 50 6f 69 6e 74 51 02 23 23 41 01 61 fa");
  nativeBlob(b)->Seek(0, SQ_SEEK_SET);
  for (const char *src : sources)
  {
    SQObjectPtr value;
    ASSERT_EQ(readFrom(b, &value, cls), "ok");
    EXPECT_EQ(show(value), show(eval(src)));
  }
  // The position is at the end after three reads, so a fourth fails; readStream still checks that
  // one value was left on the stack.
  EXPECT_EQ(readFrom(b, nullptr, cls), "error: Unexpected end of data during deserialization");
}

TEST_F(SerializeTest, WriterErrors)
{
  SQObjectPtr cls = classes();
  struct Case
  {
    const char *source;
    const char *classes; // source of the classes value; null: the prelude's table
    const char *error;
  };
  // A class must itself be listed: Sub is refused although its base Point is in the table. A null
  // classes value means that none are allowed, while 5 or an array is an error of its own. What
  // __getstate returns goes through the same writer, so a function inside it fails like one at the
  // top.
  const Case cases[] = {
    {"return function() {}", nullptr, "Unsupported object type for serialization"},
    {"return [1, ::print]", nullptr, "Unsupported object type for serialization"},
    {"return ::Point", nullptr, "Unsupported object type for serialization"},
    {"class Q { function __getstate() { return 1 } }\nreturn Q()", nullptr, "Unsupported class for serialization"},
    {"class Sub(::Point) {}\nreturn Sub()", nullptr, "Unsupported class for serialization"},
    {"return ::Point()", "return null", "Unsupported class for serialization"},
    {"return [1, ::Point()]", "return 5", "Available classes must be a table (class_name -> class)"},
    {"return ::Point()", "return [::Point]", "Available classes must be a table (class_name -> class)"},
    {"class N {}\n::N <- N\nreturn N()", "return {N = ::N}", "Instance must have __getstate method for serialization"},
    {"class G { __getstate = 5 }\n::G <- G\nreturn G()", "return {G = ::G}",
      "Instance method __getstate must be a closure"},
    {"class E { function __getstate() { throw \"no\" } }\n::E <- E\nreturn E()", "return {E = ::E}",
      "Failed to call __getstate method"},
    {"class F { function __getstate() { return ::print } }\n::F <- F\nreturn F()", "return {F = ::F}",
      "Unsupported object type for serialization"},
    {"return ::Point()", "let t = {}\nt[::rep(\"P\", 256)] <- ::Point\nreturn t", "Class name too long for serialization"},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.source);
    SQObjectPtr value = eval(c.source);
    SQObjectPtr classes = c.classes ? eval(c.classes) : cls;
    EXPECT_EQ(write(value, classes), std::string("error: ") + c.error);
  }
  // A name of 255 bytes still fits, and the bytes before a failure stay.
  EXPECT_EQ(write(eval("return ::Point()"), eval("let t = {}\nt[::rep(\"P\", 255)] <- ::Point\nreturn t")).substr(0, 9),
            "ea 7f ff ");
  // The writer does not roll back. The blob keeps the array's head with its count 2 and the 7,
  // without an end marker, so a caller that goes on using the stream after an error has a broken
  // record in it.
  SQObjectPtr b = blob();
  EXPECT_EQ(writeTo(b, eval("return [7, function() {}]"), cls), "error: Unsupported object type for serialization");
  EXPECT_EQ(bytes(b), "ea 51 02 24 07");
}

TEST_F(SerializeTest, NestingStopsAfter200Levels)
{
  // Arrays or tables nested `levels` deep, the outermost counted.
  auto nested = [&](int levels, bool tables) {
    // The loops start at 1 because the root is the first level: 200 levels are the root and 199
    // nested values.
    char src[256];
    snprintf(src, sizeof(src),
             tables ? "let root = {}\nlocal a = root\nfor (local i = 1; i < %d; i++) { let n = {}\n a.n <- n\n a = n }\n"
                      "return root"
                    : "let root = []\nlocal a = root\nfor (local i = 1; i < %d; i++) { let n = []\n a.append(n)\n a = n }\n"
                      "return root",
             levels);
    return eval(src);
  };
  for (bool tables : {false, true})
  {
    SCOPED_TRACE(tables ? "tables" : "arrays");
    SQObjectPtr deep = nested(200, tables);
    std::string hex = write(deep);
    // On failure write returns "error: ...", which this prefix check catches before the text is
    // parsed as hex.
    ASSERT_EQ(hex.substr(0, 3), "ea ") << hex;
    EXPECT_EQ(read(hex), show(deep));
    EXPECT_EQ(write(nested(201, tables)), "error: Maximum serialization depth exceeded");
  }
  // Instances count as levels too.
  SQObjectPtr tagged = eval("local t = ::Tagged(null)\nfor (local i = 1; i < 200; i++) t = ::Tagged(t)\nreturn t");
  // The innermost Tagged(null) is level one and the loop wraps it 199 times, giving exactly 200
  // levels. One more wrap below goes over the limit.
  std::string hex = write(tagged, classes());
  EXPECT_EQ(read(hex, classes()), show(tagged));
  tagged = eval("local t = ::Tagged(null)\nfor (local i = 1; i < 201; i++) t = ::Tagged(t)\nreturn t");
  EXPECT_EQ(write(tagged, classes()), "error: Maximum serialization depth exceeded");
}

TEST_F(SerializeTest, AtMost3838ClassesInARecord)
{
  // n classes, one instance of each, then the last instance once more: its
  // class number 3837 takes the widest reference form, 7e fd (126 253),
  // before its state 25 fd 0e and the end marker.
  const char *src = R"nut(
    let n = %d
    let classes = {}
    let list = []
    for (local i = 0; i < n; i++) {
      let C = class { v = 0
        function __getstate() { return this.v }
        function __setstate(s) { this.v = s } }
      classes["C" + i] <- C
      let c = C()
      c.v = i
      list.append(c)
    }
    list.append(list[n - 1])
    let b = ::blob()
    try { b.writeobject(list, classes) } catch (e) { return e }
    b.seek(b.len() - 6)
    local tail = ""
    for (local i = 0; i < 6; i++) tail += " " + b.readn('b')
    b.seek(0)
    let back = b.readobject(classes)
    return back.len() + " " + back[n].v + " " + (back[n] instanceof classes["C" + (n - 1)]) + tail
  )nut";
  // The script holds one %d, the class count, so the same source runs once at the limit and once
  // just above it.
  char buf[1024];
  snprintf(buf, sizeof(buf), src, 3838);
  SQObjectPtr out = eval(buf);
  ASSERT_EQ(out.tag, OT_STRING);
  // The list has 3838 instances plus the repeat, hence 3839, and the last value is 3837. In the
  // tail, 126 253 is the class number: (0x7e - 0x70) * 256 + 253 = 3837. The state 37 253 14 is
  // the integer 3837 again, low byte first, and 250 is the end marker.
  EXPECT_STREQ(out.val.pString->Chars(), "3839 3837 true 126 253 37 253 14 250");
  snprintf(buf, sizeof(buf), src, 3839);
  out = eval(buf);
  ASSERT_EQ(out.tag, OT_STRING);
  // The script catches the error and returns its text, so the failure arrives as an ordinary
  // string.
  EXPECT_STREQ(out.val.pString->Chars(), "Too many different classes for serialization");
}

TEST_F(SerializeTest, ChangingTheGraphWhileWritingFails)
{
  // A __getstate that empties the array being written would leave a count
  // without its elements.
  SQObjectPtr cls = eval("class Shrink { list = null\n function __getstate() { this.list.clear()\n return 1 } }\n"
                         "::Shrink <- Shrink\nreturn {Shrink = Shrink}");
  // s is the first element: by the time its __getstate clears the list, the count 3 has been
  // written and the elements 1 and 2 no longer exist.
  SQObjectPtr graph = eval("let list = []\nlet s = ::Shrink()\ns.list = list\nlist.extend([s, 1, 2])\nreturn list");
  EXPECT_EQ(write(graph, cls), "error: Serialization failed");
}

TEST_F(SerializeTest, ScriptsCallWriteobjectAndReadobject)
{
  // The second record holds no instances, so it reads back without a classes table. The third read
  // starts at the end of the blob and must fail, and a Point written without the table is refused.
  SQObjectPtr out = eval(R"nut(
    let b = ::blob()
    b.writeobject({p = ::Point(1, 2), list = [1, "two"]}, ::classes)
    b.writeobject([3, "x"])
    b.seek(0)
    let first = b.readobject(::classes)
    let second = b.readobject()
    local failed = null
    try { b.readobject() } catch (e) { failed = e }
    local unlisted = null
    try { b.writeobject(::Point()) } catch (e) { unlisted = e }
    return ::show(first) + " " + ::show(second) + " " + failed + " " + unlisted)nut");
  // pString is meaningful just for a string; if the script failed, eval gave null, and the check
  // stops the test before the access.
  ASSERT_EQ(out.tag, OT_STRING);
  EXPECT_STREQ(out.val.pString->Chars(), "{'list':[1,'two'],'p':Point(1,2)} [3,'x'] Unexpected end of data during "
                                         "deserialization Unsupported class for serialization");
  EXPECT_EQ(call(blob(), "writeobject", {SQInteger(5)}), "null");
}
} // namespace
