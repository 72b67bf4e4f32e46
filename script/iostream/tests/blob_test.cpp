// The blob class, the stream methods on blobs and the blob library's
// helpers, through the public API.
#include "streamTestSupport.h"

#include <nuvel/class.h>

#include <cfloat>
#include <climits>
#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>
#endif

namespace
{
// One step on the case's blob: a method name (called as a script calls it)
// or "@get"/"@set" (keyed access the VM's way), "@bytes", "@capacity",
// "@foreach", "@typeof".
struct Step
{
  // A name starting with @ is handled by run itself; other names are looked up as methods.
  // Arguments reach the method in the order they are listed.
  const char *op;
  std::vector<Arg> args;
  // Compared as text with what run returns, so a number, a null and an "error: ..." message are
  // all checked the same way.
  const char *expect;
};
// The steps of a case share one blob, so its bytes, its position and its capacity carry over from
// each step to the next. Inserting or reordering a step changes what the later ones must expect.
struct BlobCase
{
  const char *name;
  // Zero is a real size here and differs from -1: 0 passes an argument to the constructor, -1
  // passes none.
  SQInteger size; // -1: made without an argument
  std::vector<Step> steps;
};

// The engine switches flush-to-zero on when its thread code is linked in
// (the launcher runs that way), which reads a denormal float as 0. The rows
// with denormals check the bytes a blob keeps, so they run in the default
// float mode whatever this program links.
class DefaultFloatMode
{
public:
#if defined(__x86_64__) || defined(__i386__)
  // Clears both bits in the SSE control register and leaves the rest of it, such as the rounding
  // mode, as it was. On other processors the class is empty and changes nothing.
  DefaultFloatMode() : saved(_mm_getcsr()) { _mm_setcsr(saved & ~(FLUSH_TO_ZERO | DENORMALS_ARE_ZERO)); }
  // Puts the whole saved register back when the scope ends, also when an ASSERT leaves the test
  // early, so later tests see the mode they started with.
  ~DefaultFloatMode() { _mm_setcsr(saved); }

private:
  // Two separate bits: the first turns denormal results into 0, the second reads denormal operands
  // as 0. Both have to be off for a denormal to survive a conversion or printing.
  static constexpr unsigned FLUSH_TO_ZERO = 0x8000, DENORMALS_ARE_ZERO = 0x0040;
  unsigned saved;
#endif
};

class BlobTest : public StreamTest
{
protected:
  // Turns one step into text. The @ names go to fixture helpers or to the native object, and
  // whatever is left falls through to a method call. The args.at calls throw on a row with too few
  // arguments instead of reading past the vector.
  std::string run(const SQObjectPtr &b, const Step &s)
  {
    // Copied into a std::string so that the comparisons below compare characters and not pointers.
    std::string op = s.op;
    if (op == "@get")
      return getKey(b, s.args.at(0));
    if (op == "@set")
      return setKey(b, s.args.at(0), s.args.at(1));
    if (op == "@bytes")
      return bytes(b);
    // Capacity is read from the native object because the steps that need it check how the buffer
    // grows, which len does not show.
    if (op == "@capacity")
      return std::to_string(nativeBlob(b)->Capacity());
    if (op == "@foreach")
      return foreachPairs(b);
    if (op == "@typeof")
    {
      sq_pushobject(v, b);
      std::string out = sq_typeof(v, -1) == SQ_OK ? render(-1) : "error: " + lastError();
      // Clears both the blob and whatever sq_typeof pushed, after a failure too, so the next step
      // starts from an empty stack.
      sq_settop(v, 0);
      return out;
    }
    return call(b, s.op, s.args);
  }

  // A metamethod of the blob class called directly.
  std::string meta(const SQObjectPtr &b, SQMetaMethod mm, const std::vector<Arg> &args)
  {
    // Takes the closure straight from the class's metamethod slots. Called this way an error comes
    // back bare, without the "Error in '_get' metamethod" prefix that keyed access adds in the
    // indexing rows.
    SQObjectPtr cls(global("blob"));
    return callWith(cls.val.pClass->metaMethods[mm], b, args);
  }
};

// Typed as SQInteger so that they can stand in an argument list as script integers. The float
// format is Fm because F already builds float arguments in the rows.
const SQInteger B = 'b', C = 'c', S = 's', W = 'w', I = 'i', L = 'l', Fm = 'f', D = 'd';

// Runs each row on a blob of its own, through the same calls a script would make. Success and
// failure are told apart by the text alone: eos, for instance, gives "1" at the end and "null"
// before it.
TEST_F(BlobTest, CasesOfTheStreamAndBlobMethods)
{
  // Growth takes the larger of twice the capacity and the size needed: one byte past a full 10
  // gives 20, while 8 bytes past a full 2 need 10, more than 4, and give 10. A seek may land on
  // the end but not beyond it, and a refused one leaves the position alone: from 8, 'c' with 2
  // reaches 10 and one more gives -1. In the shrink row the old ff bytes must not show up again,
  // so the final bytes are 11 22 00 00.
  const BlobCase cases[] = {
    {"a new blob is empty", -1,
      {{"len", {}, "0"}, {"tell", {}, "0"}, {"@bytes", {}, "-"}, {"eos", {}, "1"}, {"@typeof", {}, "'blob'"}}},
    {"writen 'i' then read back", -1,
      {{"writen", {SQInteger(1), I}, "null"},
        {"len", {}, "4"},
        {"tell", {}, "4"},
        {"@bytes", {}, "01 00 00 00"},
        {"eos", {}, "1"},
        {"seek", {SQInteger(0)}, "0"},
        {"eos", {}, "null"},
        {"readn", {I}, "1"},
        {"readn", {I}, "error: io error"}}},
    {"a write past the end doubles the capacity", 10,
      {{"@capacity", {}, "10"},
        {"seek", {SQInteger(0), SQInteger('e')}, "0"},
        {"writen", {SQInteger(7), B}, "null"},
        {"@capacity", {}, "20"},
        {"len", {}, "11"},
        {"@bytes", {}, "00 00 00 00 00 00 00 00 00 00 07"}}},
    {"growth to more than twice the size", 2,
      {{"seek", {SQInteger(0), SQInteger('e')}, "0"},
        {"writen", {SQInteger(-1), L}, "null"},
        {"@capacity", {}, "10"},
        {"len", {}, "10"}}},
    {"a write inside the data keeps the size", 4,
      {{"seek", {SQInteger(1)}, "0"},
        {"writen", {SQInteger(0x0201), S}, "null"},
        {"len", {}, "4"},
        {"tell", {}, "3"},
        {"@bytes", {}, "00 01 02 00"}}},
    {"byte 0xff as 'c' and 'b'", 1,
      {{"@set", {SQInteger(0), SQInteger(255)}, "ok"},
        {"readn", {C}, "-1"},
        {"seek", {SQInteger(0)}, "0"},
        {"readn", {B}, "255"}}},
    {"writen 1.5 as 'd' writes the double's bytes", -1,
      {{"writen", {F(1.5), D}, "null"}, {"@bytes", {}, "00 00 00 00 00 00 f8 3f"}}},
    {"writen 1.5 as 'f' and as 'i'", -1,
      {{"writen", {F(1.5), Fm}, "null"},
        {"writen", {F(1.5), I}, "null"},
        {"@bytes", {}, "00 00 c0 3f 01 00 00 00"}}},
    {"integers are cut to the format's width", -1,
      {{"writen", {SQInteger(0x1ff), B}, "null"},
        {"writen", {SQInteger(-1), W}, "null"},
        {"seek", {SQInteger(0)}, "0"},
        {"readn", {B}, "255"},
        {"readn", {W}, "65535"}}},
    {"unknown formats", 8,
      {{"readn", {SQInteger('x')}, "error: invalid format"},
        {"writen", {SQInteger(1), SQInteger('q')}, "error: invalid format"},
        {"tell", {}, "0"}}},
    {"seek from the end and out of range", 10,
      {{"seek", {SQInteger(-2), SQInteger('e')}, "0"},
        {"tell", {}, "8"},
        {"seek", {SQInteger(1), SQInteger('e')}, "-1"},
        {"tell", {}, "8"},
        {"seek", {SQInteger(-11), SQInteger('e')}, "-1"},
        {"seek", {SQInteger(2), SQInteger('c')}, "0"},
        {"seek", {SQInteger(1), SQInteger('c')}, "-1"},
        {"seek", {SQInteger(-10), SQInteger('c')}, "0"},
        {"seek", {SQInteger(-1), SQInteger('c')}, "-1"},
        {"seek", {SQInteger(11)}, "-1"},
        {"seek", {SQInteger(-1), SQInteger('b')}, "-1"},
        {"seek", {SQInteger(10), SQInteger('b')}, "0"},
        {"seek", {SQInteger(0), SQInteger('x')}, "error: invalid origin"},
        {"tell", {}, "10"}}},
    {"readblob up to the end", 10,
      {{"seek", {SQInteger(5)}, "0"},
        {"readblob", {SQInteger(100)}, "blob[5]"},
        {"tell", {}, "10"},
        {"readblob", {SQInteger(100)}, "error: no data left to read"},
        {"readblob", {SQInteger(-1)}, "error: invalid size"},
        {"seek", {SQInteger(2)}, "0"},
        {"readblob", {SQInteger(3)}, "blob[3]"},
        {"tell", {}, "5"}}},
    {"resize", 10,
      {{"resize", {SQInteger(-1)}, "error: resize failed, cur size=10, requested=-1"},
        {"@set", {SQInteger(1), SQInteger(9)}, "ok"},
        {"seek", {SQInteger(8)}, "0"},
        {"resize", {SQInteger(4)}, "null"},
        {"tell", {}, "4"},
        {"len", {}, "4"},
        {"@capacity", {}, "4"},
        {"resize", {SQInteger(6)}, "null"},
        {"@bytes", {}, "00 09 00 00 00 00"},
        {"tell", {}, "4"},
        {"resize", {SQInteger(0)}, "null"},
        {"@bytes", {}, "-"},
        {"eos", {}, "1"}}},
    {"bytes left past a shrink stay zero when it grows again", 4,
      {{"writen", {SQInteger(-1), I}, "null"},
        {"seek", {SQInteger(0)}, "0"},
        {"writen", {SQInteger(0x11), B}, "null"},
        {"resize", {SQInteger(1)}, "null"},
        {"seek", {SQInteger(0), SQInteger('e')}, "0"},
        {"writen", {SQInteger(0x22), B}, "null"},
        {"resize", {SQInteger(4)}, "null"},
        {"@bytes", {}, "11 22 00 00"}}},
    {"indexing", 3,
      {{"@set", {SQInteger(0), SQInteger(0x141)}, "ok"},
        {"@get", {SQInteger(0)}, "65"},
        {"@get", {F(2.0)}, "0"},
        {"@get", {SQInteger(3)}, "error: Error in '_get' metamethod: index out of range"},
        {"@get", {SQInteger(-1)}, "error: Error in '_get' metamethod: index out of range"},
        {"@set", {SQInteger(3), SQInteger(1)}, "error: Error in '_set' metamethod: index out of range"},
        {"@get", {std::string("nosuch")}, "missing"},
        {"@get", {std::string("len")}, "<function>"},
        {"@get", {std::string("tostring")}, "<function>"},
        {"len", {}, "3"}}},
    {"foreach yields every index", 3,
      {{"@set", {SQInteger(1), SQInteger(7)}, "ok"}, {"@foreach", {}, "0=0,1=7,2=0"}}},
    {"foreach over an empty blob yields nothing", 0, {{"@foreach", {}, ""}}},
    {"as_string keeps zero bytes", 3,
      {{"@set", {SQInteger(1), SQInteger('A')}, "ok"}, {"as_string", {}, "'\\x00A\\x00'"}}},
    {"writestring and writeblob", -1,
      {{"writestring", {std::string("ab\0c", 4)}, "4"},
        {"writestring", {std::string()}, "0"},
        {"@bytes", {}, "61 62 00 63"},
        {"flush", {}, "1"}}},
    {"swap2 and swap4 leave a short tail", 5,
      {{"writestring", {std::string("\x01\x02\x03\x04\x05")}, "5"},
        {"swap2", {}, "null"},
        {"@bytes", {}, "02 01 04 03 05"},
        {"swap4", {}, "null"},
        {"@bytes", {}, "03 04 01 02 05"}}},
    {"swaps of blobs too short for a unit", 1,
      {{"swap2", {}, "null"}, {"swap4", {}, "null"}, {"@bytes", {}, "00"}}},
  };
  for (const BlobCase &c : cases)
  {
    SCOPED_TRACE(c.name);
    // Made inside the loop so that no bytes or position pass from one row to the next.
    SQObjectPtr b = blob(c.size);
    // A failed step does not stop the row, so one wrong position can make the steps after it fail
    // as well; the first reported step number is the one to look at.
    for (size_t i = 0; i < c.steps.size(); i++)
      EXPECT_EQ(run(b, c.steps[i]), c.steps[i].expect) << "step " << i << " " << c.steps[i].op;
  }
}

// Writes each value into a new blob, rewinds and reads it back, using the smallest and largest
// values a format holds, where a wrong width or sign would show.
TEST_F(BlobTest, EveryFormatRoundTripsItsRangeEnds)
{
  // Has to be in force before the rows are converted and printed: FLT_TRUE_MIN is a denormal and
  // would come back as 0 otherwise.
  DefaultFloatMode floatMode;
  struct Case
  {
    SQInteger format;
    Arg value;
    const char *read;
  };
  // 'c' and 's' are signed and 'b' and 'w' unsigned at the same widths, hence -128 to 127 against
  // 0 to 255. The 'd' rows use the ends of float, not of double, since a script float is single
  // precision and the value returns through one.
  const Case cases[] = {
    {B, SQInteger(0), "0"},
    {B, SQInteger(255), "255"},
    {C, SQInteger(-128), "-128"},
    {C, SQInteger(127), "127"},
    {S, SQInteger(-32768), "-32768"},
    {S, SQInteger(32767), "32767"},
    {W, SQInteger(0), "0"},
    {W, SQInteger(65535), "65535"},
    {I, SQInteger(INT32_MIN), "-2147483648"},
    {I, SQInteger(INT32_MAX), "2147483647"},
    {L, SQInteger(INT64_MIN), "-9223372036854775808"},
    {L, SQInteger(INT64_MAX), "9223372036854775807"},
    {Fm, F(FLT_MAX), "3.4028235e+38"},
    {Fm, F(-FLT_MAX), "-3.4028235e+38"},
    {Fm, F(FLT_MIN), "1.1754944e-38"},
    {Fm, F(FLT_TRUE_MIN), "1e-45"},
    {D, F(FLT_MAX), "3.4028235e+38"},
    {D, F(-FLT_MAX), "-3.4028235e+38"},
    {D, F(FLT_TRUE_MIN), "1e-45"},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(std::string(1, char(c.format)) + " " + c.read);
    SQObjectPtr b = blob();
    EXPECT_EQ(call(b, "writen", {c.value, c.format}), "null");
    // Writing leaves the position behind the value, where readn would answer with an io error.
    EXPECT_EQ(call(b, "seek", {SQInteger(0)}), "0");
    EXPECT_EQ(call(b, "readn", {c.format}), c.read);
    // Being at the end now shows that the read took exactly as many bytes as the write put in.
    EXPECT_EQ(call(b, "eos"), "1");
  }
}

// Covers sizes the constructor refuses, then calls _nexti and _set directly with indices that
// foreach would not pass, and last runs the constructor on a live instance.
TEST_F(BlobTest, ConstructorAndNextiEdges)
{
  EXPECT_FALSE(make("blob", {SQInteger(-1)}));
  EXPECT_EQ(error, "cannot create blob with negative size");
  // This size is positive and so gets past the check for negative ones; it fails later, with the
  // general message.
  EXPECT_FALSE(make("blob", {SQInteger(1) << 62}));
  EXPECT_EQ(error, "cannot create blob");

  SQObjectPtr b = blob(3);
  // _nexti answers the index after the one given, and null when that is outside the blob. A null
  // argument asks for the first index.
  EXPECT_EQ(meta(b, MT_NEXTI, {Null()}), "0");
  EXPECT_EQ(meta(b, MT_NEXTI, {SQInteger(1)}), "2");
  EXPECT_EQ(meta(b, MT_NEXTI, {SQInteger(2)}), "null");
  // The range check is on the next index: -2 leads to -1, which is outside, while -1 leads to 0,
  // which is a valid index and is returned.
  EXPECT_EQ(meta(b, MT_NEXTI, {SQInteger(-2)}), "null");
  EXPECT_EQ(meta(b, MT_NEXTI, {SQInteger(-1)}), "0");
  EXPECT_EQ(meta(b, MT_NEXTI, {std::string("x")}), "error: internal error (_nexti) wrong argument type");
  // The metamethod returns the value as it was passed, 300, although the byte stored is 300 - 256
  // = 44, or 2c.
  EXPECT_EQ(meta(b, MT_SET, {SQInteger(1), SQInteger(300)}), "300");
  EXPECT_EQ(bytes(b), "00 2c 00");

  // Running the constructor again gives the instance a fresh blob; the old
  // one goes back through its hook (the closing check counts the blocks).
  EXPECT_EQ(call(b, "constructor", {SQInteger(2)}), "null");
  EXPECT_EQ(bytes(b), "00 00");
}

TEST_F(BlobTest, ClonesCopyTheirBytes)
{
  SQObjectPtr b = blob();
  EXPECT_EQ(call(b, "writestring", {std::string("abc")}), "3");
  sq_pushobject(v, b);
  // The clone is pushed above the original, so at(-1) takes the copy and the blob itself stays
  // below it.
  ASSERT_EQ(sq_clone(v, -1), SQ_OK) << lastError();
  SQObjectPtr copy = at(-1);
  sq_settop(v, 0);
  EXPECT_EQ(bytes(copy), "61 62 63");
  // The original stands at 3 after its write; a clone takes the bytes but starts at position 0.
  EXPECT_EQ(call(copy, "tell"), "0");
  // The copy's buffer is exactly as long as its data.
  EXPECT_EQ(nativeBlob(copy)->Capacity(), 3);
  // Changing the copy and then reading the original shows that the two do not share a buffer.
  EXPECT_EQ(setKey(copy, SQInteger(0), SQInteger('z')), "ok");
  EXPECT_EQ(bytes(b), "61 62 63");

  // An instance of the plain stream class cannot be cloned.
  auto s = make("stream");
  ASSERT_TRUE(s);
  sq_pushobject(v, *s);
  EXPECT_EQ(sq_clone(v, -1), SQ_ERROR);
  EXPECT_EQ(lastError(), "this object cannot be cloned");
  sq_settop(v, 0);
}

// Source and target are the same object here, so the write must take the bytes as they stood
// before it began.
TEST_F(BlobTest, WritingABlobIntoItself)
{
  SQObjectPtr b = blob();
  EXPECT_EQ(call(b, "writestring", {std::string("xyz")}), "3");
  // Growth frees the old buffer the bytes come from.
  EXPECT_EQ(call(b, "writeblob", {b}), "3");
  // The write starts at position 3, behind the text, and takes the three bytes the blob held at
  // the call, not the ones being added.
  EXPECT_EQ(bytes(b), "78 79 7a 78 79 7a");
  EXPECT_EQ(call(b, "seek", {SQInteger(1)}), "0");
  // Without growth the source and the target overlap.
  EXPECT_EQ(call(b, "writeblob", {b}), "6");
  // Six bytes from offset 0 go to offset 1, so the length becomes 7. A plain byte-by-byte copy
  // from the front over the same memory would repeat 78 all the way through.
  EXPECT_EQ(bytes(b), "78 78 79 7a 78 79 7a");
  // An empty source is no error: nothing is written and the count is 0.
  EXPECT_EQ(call(b, "writeblob", {blob()}), "0");
}

// Calls the methods with a `this` they were not made for: a table, and an instance of the plain
// stream class. Each must refuse with an error before it touches a native object.
TEST_F(BlobTest, ForeignThisAndInvalidStreams)
{
  sq_newtable(v);
  SQObjectPtr table = at(-1);
  sq_settop(v, 0);
  auto plain = make("stream");
  ASSERT_TRUE(plain);
  SQObjectPtr b = blob(2);
  SQObjectPtr blobClass = global("blob");
  struct Case
  {
    const char *method;
    std::vector<Arg> args;
  };
  // The arguments are valid for each method, so the error can come from `this` and not from a
  // parameter check.
  const Case streamMethods[] = {
    {"readblob", {SQInteger(1)}},
    {"readn", {B}},
    {"writeblob", {b}},
    {"writestring", {std::string("x")}},
    {"writen", {SQInteger(1), B}},
    {"seek", {SQInteger(0)}},
    {"tell", {}},
    {"len", {}},
    {"eos", {}},
    {"flush", {}},
  };
  for (const Case &c : streamMethods)
  {
    SCOPED_TRACE(c.method);
    SQObjectPtr fn = member(blobClass, c.method);
    EXPECT_EQ(callWith(fn, table, c.args), "error: invalid type tag");
    // A plain stream instance passes the stream methods' tag check and is refused one step later,
    // because it has no usable stream behind it.
    EXPECT_EQ(callWith(fn, *plain, c.args), "error: the stream is invalid");
  }
  const Case blobMethods[] = {
    {"resize", {SQInteger(1)}}, {"swap2", {}}, {"swap4", {}}, {"as_string", {}}, {"tostring", {}},
  };
  for (const Case &c : blobMethods)
  {
    SCOPED_TRACE(c.method);
    SQObjectPtr fn = member(blobClass, c.method);
    EXPECT_EQ(callWith(fn, table, c.args), "error: invalid type tag");
    // The blob's own methods ask for the blob tag, so here the same instance already fails at the
    // first check.
    EXPECT_EQ(callWith(fn, *plain, c.args), "error: invalid type tag");
  }
  EXPECT_EQ(callWith(member(blobClass, "constructor"), table, {}), "error: cannot create blob");
  EXPECT_EQ(callWith(member(blobClass, "constructor"), *plain, {}), "error: cannot create blob");
  EXPECT_EQ(call(b, "writeblob", {*plain}), "error: invalid parameter");
  // rfind from position 0 tests for a prefix; the rest of the VM's wording is left open.
  EXPECT_EQ(call(b, "readn", {std::string("i")}).rfind("error: parameter 1", 0), 0u) << "declared types still hold";
}

TEST_F(BlobTest, GlobalHelpers)
{
  // Needed for the swapfloat row, whose result is a denormal: 1.0 is 3f800000, and its bytes
  // reversed give 0000803f, about 4.6e-41.
  DefaultFloatMode floatMode;
  struct Case
  {
    const char *fn;
    Arg arg;
    const char *expect;
  };
  // Integers are cut to the width in use: 0x1c0000000 keeps c0000000, which is -2 as a float, and
  // 0xabcd1234 swaps just its 1234 to 3412, or 13330. A float is truncated first, so 4660.9 counts
  // as 4660, or 0x1234. Results are unsigned, which is why -1 gives 4294967295.
  const Case cases[] = {
    {"castf2i", F(1.0), "1065353216"},
    {"castf2i", SQInteger(1), "1065353216"},
    {"castf2i", F(-0.0), "2147483648"},
    {"casti2f", SQInteger(1065353216), "1"},
    {"casti2f", SQInteger(0x1c0000000), "-2"},
    {"swap2", SQInteger(0x1234), "13330"},
    {"swap2", SQInteger(0xabcd1234), "13330"},
    {"swap2", F(4660.9), "13330"},
    {"swap4", SQInteger(1), "16777216"},
    {"swap4", SQInteger(0x12345678), "2018915346"},
    {"swap4", SQInteger(-1), "4294967295"},
    {"swapfloat", F(1.0), "4.6006e-41"},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.fn);
    EXPECT_EQ(callWith(global(c.fn), global("blob"), {c.arg}), c.expect);
  }
  // swapfloat twice gives the value back.
  SQObjectPtr once = global("swapfloat");
  // Called through the raw API because callWith returns text, and printing the swapped value could
  // lose bits that the second swap needs.
  sq_pushobject(v, once);
  sq_pushroottable(v);
  sq_pushfloat(v, 3.25f);
  ASSERT_EQ(sq_call(v, 2, true, false), SQ_OK);
  SQObjectPtr swapped = at(-1);
  sq_settop(v, 0);
  EXPECT_EQ(callWith(once, global("blob"), {swapped}), "3.25");
}

TEST_F(BlobTest, NativeBlobApi)
{
  // Before the blob library: nothing made, the stack as it was.
  SQVM *bare = sq_open(0);
  // A value already on the stack lets the check below notice both a leftover and a pop too many.
  sq_pushinteger(bare, 5);
  EXPECT_EQ(sqstd_createblob(bare, 16), nullptr);
  EXPECT_EQ(sq_gettop(bare), 1);
  sq_close(bare);

  sq_pushinteger(v, 42);
  auto *data = static_cast<unsigned char *>(sqstd_createblob(v, 16));
  ASSERT_NE(data, nullptr) << lastError();
  // The 42 is still there and the new blob lies above it; the caller owns that stack slot.
  EXPECT_EQ(sq_gettop(v), 2);
  EXPECT_EQ(render(-1), "blob[16]");
  EXPECT_EQ(std::count(data, data + 16, 0), 16);
  SQUserPointer p = nullptr;
  EXPECT_EQ(sqstd_getblob(v, -1, &p), SQ_OK);
  // The pointer handed out at creation is the blob's own buffer, not a copy, so native code can
  // fill it directly.
  EXPECT_EQ(p, data);
  EXPECT_EQ(sqstd_getblobsize(v, -1), 16);
  sq_settop(v, 0);

  // An empty blob still answers a buffer, so callers can tell it from a failure.
  ASSERT_NE(sqstd_createblob(v, 0), nullptr);
  EXPECT_EQ(sqstd_getblobsize(v, -1), 0);
  sq_settop(v, 0);
  EXPECT_EQ(sqstd_createblob(v, -1), nullptr);
  // A failed creation leaves nothing on the stack for the caller to pop.
  EXPECT_EQ(sq_gettop(v), 0);

  sq_newtable(v);
  EXPECT_EQ(sqstd_getblob(v, -1, &p), SQ_ERROR);
  EXPECT_EQ(lastError(), "the object is not a class instance");
  sq_pushstring(v, "text", -1);
  // Failure is -1 because 0 is the true size of an empty blob.
  EXPECT_EQ(sqstd_getblobsize(v, -1), -1);
  ASSERT_TRUE(make("stream"));
  sq_settop(v, 0);
  sq_pushobject(v, *make("stream"));
  EXPECT_EQ(sqstd_getblob(v, -1, &p), SQ_ERROR);
  // A plain stream is an instance, so it gets past the first check and fails on the tag, with a
  // different message from the table's.
  EXPECT_EQ(lastError(), "invalid type tag");
  sq_settop(v, 0);
}

TEST_F(BlobTest, RegistrationAsksForATable)
{
  sq_pushinteger(v, 1);
  EXPECT_EQ(sqstd_register_bloblib(v), SQ_ERROR);
  EXPECT_EQ(lastError(), "table expected");
  // The integer is still in place: the refused registration neither popped nor pushed anything.
  EXPECT_EQ(sq_gettop(v), 1);
  sq_settop(v, 0);
  // A second registration into another table declares a new blob class on
  // the stream class already made.
  sq_newtable(v);
  ASSERT_EQ(sqstd_register_bloblib(v), SQ_OK);
  sq_pushstring(v, "blob", -1);
  // sq_rawget replaces the key with the value it finds, so the class is on top afterwards.
  ASSERT_EQ(sq_rawget(v, -2), SQ_OK);
  SQObjectPtr second = at(-1);
  EXPECT_NE(second.val.pClass, global("blob").val.pClass) << "each declaration makes its class";
  sq_settop(v, 0);
  sq_newtable(v);
  ASSERT_EQ(sqstd_register_streamlib(v), SQ_OK);
  sq_pushstring(v, "stream", -1);
  // The registration reports success although the new table gets no stream entry, so a caller
  // cannot rely on finding the class there.
  EXPECT_EQ(sq_rawget(v, -2), SQ_ERROR) << "an existing stream class is not added again";
  sq_settop(v, 0);
}
} // namespace
