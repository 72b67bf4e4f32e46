// Reading object records from outside: hand-made records and the error
// each gives, cut records, the bounds on what a count can make the reader
// allocate, the nesting cap, streams that cannot tell their length, and
// the fuzz target's seeds.
#include "serializeTestSupport.h"

#include <deserializeFuzzEntry.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>

namespace
{
// Bytes in memory; a stream that may not tell its length.
class MemoryStream final : public SQStream
{
public:
  // The bytes are moved in and owned by the stream, so a caller may pass a temporary. With
  // tells_length false, Len answers -1.
  MemoryStream(std::vector<unsigned char> data, bool tells_length) : data_(std::move(data)), tells_(tells_length) {}
  SQInteger Read(void *buffer, SQInteger size) override
  {
    // Cuts the request to what is left, so the last read may be short. At the end n is 0, and the
    // check below also covers a negative size.
    SQInteger n = std::min<SQInteger>(size, SQInteger(data_.size()) - pos_);
    if (n <= 0)
      return 0;
    memcpy(buffer, data_.data() + pos_, size_t(n));
    pos_ += n;
    return n;
  }
  SQInteger Write(const void *, SQInteger) override { return 0; }
  SQInteger Flush() override { return 0; }
  SQInteger Tell() override { return pos_; }
  SQInteger Len() override { return tells_ ? SQInteger(data_.size()) : -1; }
  // Refusing every seek keeps a reader from finding the length by jumping to the end and back.
  SQInteger Seek(SQInteger, SQInteger) override { return -1; }
  bool IsValid() override { return true; }
  bool EOS() override { return pos_ == SQInteger(data_.size()); }

private:
  std::vector<unsigned char> data_;
  SQInteger pos_ = 0;
  bool tells_;
};

class DeserializeTest : public SerializeTest
{
protected:
  // Bytes the script allocator handed out while the reader ran.
  size_t allocatedDuring(const std::function<void()> &run)
  {
    // The allocator's log grows with each call, so its length now marks where the reader's own
    // calls will begin.
    const size_t from = alloc.counter.calls.size();
    run();
    size_t bytes = 0;
    // Frees are skipped and not subtracted, and a reallocation counts with its full new size. The
    // result is the sum of all requests, which is at least the peak.
    for (size_t i = from; i < alloc.counter.calls.size(); i++)
      if (alloc.counter.calls[i].kind != CountingAllocator::Call::Free)
        bytes += alloc.counter.calls[i].size;
    return bytes;
  }
  // n levels of one-element arrays around a null.
  static std::vector<unsigned char> nestedArrays(size_t n)
  {
    std::vector<unsigned char> data{0xEA};
    for (size_t i = 0; i < n; i++)
    {
      // One level is the tag of an array with a one-byte count, then the count 1. For n = 1 the
      // record is ea 51 01 01 fa: start, array of one, null, end.
      data.push_back(0x51);
      data.push_back(0x01);
    }
    data.push_back(0x01);
    data.push_back(0xFA);
    return data;
  }
  // With no place given for the value, success is reported as "ok" and the value itself is not
  // shown.
  std::string readBytes(const std::vector<unsigned char> &data, bool tells_length = true)
  {
    MemoryStream s(data, tells_length);
    return readStream(&s, nullptr);
  }
};

// Kept as a string at namespace scope, so the c_str pointers in the case table stay valid.
const std::string END = "error: Unexpected end of data during deserialization";

// Each row is a record in hex with the exact message or value it must give. The message matters:
// it shows which check stopped the record, and so that the checks run in the expected order.
TEST_F(DeserializeTest, HandMadeRecordsAndTheirErrors)
{
  SQObjectPtr cls = classes();
  // Plain is stored under three names so that records can refer to several class entries. Its
  // __setstate leaves the state in ::called, while NotAClass would overwrite that with true if
  // anything in it ran.
  SQObjectPtr misc = eval(R"nut(
    ::called <- false
    class NoSet { function __getstate() { return 1 } }
    class BadSet { __setstate = 5 }
    class NeedsArg { constructor(a) {}
      function __setstate(s) {} }
    class ThrowsInCtor { constructor() { throw "ctor" }
      function __setstate(s) {} }
    class ThrowsInSet { function __setstate(s) { throw "set" } }
    class Plain { function __setstate(s) { ::called = s } }
    return {
      NoSet = NoSet, BadSet = BadSet, NeedsArg = NeedsArg, ThrowsInCtor = ThrowsInCtor, ThrowsInSet = ThrowsInSet,
      Plain = Plain, A = Plain, B = Plain,
      NotAClass = {__setstate = function(s) { ::called = true }, make = function() { ::called = true }},
      blob = ::blob, file = ::file
    })nut");
  struct Case
  {
    const char *record;
    const char *result; // show() of the value or "error: <message>"
    // Null means the reader gets no class table at all, which is a different error from a table
    // that lacks the name.
    const SQObjectPtr *classes;
  };
  // Strings and class names are numbered as they appear: after 'a' and 'b', 44 01 means 'b' and 44
  // 05 is out of range. 7f carries a class name and 70 refers back to one by index; the state
  // follows both. The table with two pairs uses key 1 twice, with values 1 and 2, and the later
  // one wins: {1:2}. A byte after the end marker is not looked at.
  const Case cases[] = {
    {"", END.c_str(), nullptr},
    {"00", "error: Invalid start marker during deserialization", nullptr},
    {"fa 01 fa", "error: Invalid start marker during deserialization", nullptr},
    {"ea", END.c_str(), nullptr},
    {"ea 01", END.c_str(), nullptr},
    {"ea 01 00", "error: Invalid end marker during deserialization", nullptr},
    {"ea 01 fa 00", "null", nullptr},
    {"ea 80 fa", "error: Unsupported object type during deserialization", nullptr},
    {"ea ff fa", "error: Unsupported object type during deserialization", nullptr},
    {"ea 28 fa", "error: Invalid integer type during deserialization", nullptr},
    {"ea 2f fa", "error: Invalid integer type during deserialization", nullptr},
    {"ea 38 fa", "error: Invalid float type during deserialization", nullptr},
    {"ea 47 fa", "error: Invalid string type during deserialization", nullptr},
    {"ea 53 fa", "error: Invalid array type during deserialization", nullptr},
    {"ea 63 fa", "error: Invalid table type during deserialization", nullptr},
    {"ea 51 03 41 01 61 41 01 62 44 05 fa", "error: String index out of bounds during deserialization", nullptr},
    {"ea 51 03 41 01 61 41 01 62 44 01 fa", "['a','b','b']", nullptr},
    {"ea 45 00 00 fa", "error: String index out of bounds during deserialization", nullptr},
    {"ea 41 00 44 00 fa", "error: Invalid end marker during deserialization", nullptr},
    {"ea 51 02 41 00 44 00 fa", "['','']", nullptr},
    {"ea 43 00 00 00 05 fa", "error: String too large during deserialization", nullptr},
    {"ea 52 00 00 00 05 fa", "error: Array too large during deserialization", nullptr},
    {"ea 62 00 00 00 05 fa", "error: Table too large during deserialization", nullptr},
    {"ea 61 02 22 22 22 23 fa", "{1:2}", nullptr},
    {"ea 7f 05 50 6f 69 6e 74 51 02 22 23 fa", "Point(1,2)", &cls},
    {"ea 7f 05 50 6f 69 6e 74 51 02 22 23 fa",
      "error: Instance found during deserialization, but available classes not set or not a table", nullptr},
    {"ea 7f 01 5a 01 fa", "error: Class not found in available classes during deserialization", &cls},
    {"ea 70 00 01 fa", "error: Class index out of bounds during deserialization", &cls},
    {"ea 51 03 7f 01 41 01 7f 01 42 01 70 05 01 fa", "error: Class index out of bounds during deserialization",
      &misc},
    {"ea 51 03 7f 01 41 01 7f 01 42 23 70 01 24 07 fa", "[instance,instance,instance]", &misc},
    {"ea 7f 05 4e 6f 53 65 74 01 fa", "error: Class must have __setstate method for deserialization", &misc},
    {"ea 7f 06 42 61 64 53 65 74 01 fa", "error: Class method __setstate must be a closure", &misc},
    {"ea 7f 08 4e 65 65 64 73 41 72 67 01 fa",
      "error: Class constructor must accept call with all default arguments during deserialization", &misc},
    {"ea 7f 0c 54 68 72 6f 77 73 49 6e 43 74 6f 72 01 fa",
      "error: Failed to instantiate class during deserialization", &misc},
    {"ea 7f 0b 54 68 72 6f 77 73 49 6e 53 65 74 01 fa", "error: Failed to call __setstate method", &misc},
    // A native constructor that takes no argument passes, one that needs two does not.
    {"ea 7f 04 62 6c 6f 62 01 fa", "error: Class must have __setstate method for deserialization", &misc},
    {"ea 7f 04 66 69 6c 65 01 fa",
      "error: Class constructor must accept call with all default arguments during deserialization", &misc},
    {"ea 7f 09 4e 6f 74 41 43 6c 61 73 73 01 fa",
      "error: Value found in available classes is not a class during deserialization", &misc},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.record);
    // Rows without classes pass an empty object, which the reader takes as none set.
    EXPECT_EQ(read(c.record, c.classes ? *c.classes : SQObjectPtr()), c.result);
  }
  // The value under a name that is no class was never called.
  EXPECT_EQ(show(eval("return ::called")), "7");
}

TEST_F(DeserializeTest, LowBitsOfNullAndBoolTags)
{
  // The low four bits mean nothing for null. For a bool, 0 is false and any of the other fifteen
  // values is true.
  for (int low = 0; low < 16; low++)
  {
    char hex[16];
    snprintf(hex, sizeof(hex), "ea %02x fa", low);
    EXPECT_EQ(read(hex), "null") << hex;
    snprintf(hex, sizeof(hex), "ea %02x fa", 0x10 + low);
    EXPECT_EQ(read(hex), low ? "true" : "false") << hex;
  }
}

// Cuts a valid record at each length from 0 to one byte short. The same message is wanted each
// time, so no cut may pass for a smaller valid record or trip another check.
TEST_F(DeserializeTest, EveryCutOfAValidRecordIsAnEndOfData)
{
  SQObjectPtr cls = classes();
  // Mixes integers of different sizes, a repeated string, two instances of one class and nested
  // containers, so the cuts fall inside many kinds of entry.
  SQObjectPtr value = eval("return {list = [1, 300, 70000, 5000000000, 1.5, \"text\", \"text\", ::Point(1, \"p\"), "
                           "::Point(2, 3)], s = ::rep(\"s\", 300), m = {x = null, y = true}, t = ::Tagged(\"t\")}");
  SQObjectPtr b = blob();
  ASSERT_EQ(writeTo(b, value, cls), "");
  const std::vector<unsigned char> whole = parseHex(bytes(b));
  for (size_t cut = 0; cut < whole.size(); cut++)
  {
    SQObjectPtr part = blobOfBytes(std::vector<unsigned char>(whole.begin(), whole.begin() + long(cut)));
    // ASSERT stops at the first wrong cut, which is the useful one, instead of reporting a long
    // run of them.
    ASSERT_EQ(readFrom(part, nullptr, cls), END) << "cut at " << cut;
  }
  // The whole record still reads back, so the errors above come from the cuts and not from the
  // record or the classes.
  EXPECT_EQ(read(bytes(b), cls), show(value));
}

TEST_F(DeserializeTest, CountsAreBoundedByTheBytesLeft)
{
  // Six bytes may not make an 80-million-slot array, table or buffer.
  for (const char *hex : {"ea 52 ff ff ff 04", "ea 62 ff ff ff 04", "ea 43 ff ff ff 04", "ea 51 ff 01"})
    for (bool tells : {true, false})
    {
      SCOPED_TRACE(std::string(hex) + (tells ? "" : ", length unknown"));
      std::string result;
      const size_t bytes = allocatedDuring([&] { result = readBytes(parseHex(hex), tells); });
      EXPECT_EQ(result, END);
      // With a known length a count can be refused before anything is allocated for it. Without
      // one the reader cannot compare, so it gets a larger but still fixed allowance.
      EXPECT_LT(bytes, tells ? 4096u : 65536u);
    }
  // Nested counts cannot each claim the same bytes: the inner array needs
  // its elements beside the outer one's.
  const uint32_t n = 100000;
  // Builds an array of n whose first element is another array of n, each with a four-byte count.
  std::vector<unsigned char> data{0xEA, 0x52};
  for (int k = 0; k < 2; k++)
  {
    data.resize(data.size() + 4);
    // Copies the count in native byte order, which is the record's order on a little-endian
    // machine.
    memcpy(&data[data.size() - 4], &n, 4);
    if (k == 0)
      data.push_back(0x52);
  }
  // The nulls take one byte each. There are enough for the inner array's 100000 elements, but the
  // outer one needs 99999 more, so together the two claim about twice what is left.
  data.resize(data.size() + n + 10, 0x01);
  data.push_back(0xFA);
  std::string result;
  const size_t bytes = allocatedDuring([&] { result = readBytes(data); });
  EXPECT_EQ(result, END);
  EXPECT_LT(bytes, size_t(n) * sizeof(SQObjectPtr) + 65536) << "one array of n slots at most";
  // What fits exactly still reads.
  EXPECT_EQ(read("ea 51 02 51 01 01 01 fa"), "[[null],null]");
  // A table entry needs two values, so a count of 1 is met by exactly one key and one string after
  // it.
  EXPECT_EQ(read("ea 61 01 41 01 61 41 01 62 fa"), "{'a':'b'}");
}

TEST_F(DeserializeTest, StreamsThatCannotTellTheirLength)
{
  // Thousands of elements and one long string, so the reader has to go far beyond anything it
  // could set aside before seeing the data.
  SQObjectPtr value = eval("let a = []\nfor (local i = 0; i < 5000; i++) a.append(i % 7 == 0 ? \"k\" + i : i)\n"
                           "let t = {}\nfor (local i = 0; i < 3000; i++) t[\"k\" + i] <- [i]\n"
                           "return [a, t, ::rep(\"z\", 200000)]");
  SQObjectPtr b = blob();
  ASSERT_EQ(writeTo(b, value), "");
  MemoryStream s(parseHex(bytes(b)), false);
  SQObjectPtr back;
  // Must hold before the comparison, since back has no value worth showing after a failed read.
  ASSERT_EQ(readStream(&s, &back), "ok");
  EXPECT_EQ(show(back), show(value));
}

TEST_F(DeserializeTest, NestingStopsAfter200Levels)
{
  // The deepest record that is accepted; 201 below is the first one refused.
  EXPECT_EQ(readBytes(nestedArrays(200)), "ok");
  // The very deep record checks that the limit stops the reader early, before its recursion could
  // use up the native stack.
  for (size_t levels : {201u, 100000u})
    for (bool tells : {true, false})
      EXPECT_EQ(readBytes(nestedArrays(levels), tells), "error: Maximum deserialization depth exceeded") << levels;
  // Tables and instances count as levels too.
  std::string hex = "ea";
  // Each round opens a table of one pair with null as the key, and the next table becomes its
  // value.
  for (int i = 0; i < 201; i++)
    hex += " 61 01 01";
  EXPECT_EQ(read(hex + " 01 fa"), "error: Maximum deserialization depth exceeded");
  // The first instance names its class, Tagged; the 200 that follow refer to it by index 0, each
  // being the state of the one before, which makes 201 levels.
  hex = "ea 7f 06 54 61 67 67 65 64";
  for (int i = 1; i < 201; i++)
    hex += " 70 00";
  EXPECT_EQ(read(hex + " 01 fa", classes()), "error: Maximum deserialization depth exceeded");
}

TEST_F(DeserializeTest, FuzzSeedsReadCleanly)
{
  HSQOBJECT cls;
  // Uses the fuzz target's own setup, so the seeds run here against the same classes as in the
  // fuzzer.
  ASSERT_TRUE(fuzz_deserialize_setup(v, cls)) << lastError();
  std::vector<std::string> seeds;
  for (const auto &entry : std::filesystem::directory_iterator(SCRIPT_DESERIALIZE_CORPUS_DIR))
  {
    std::ifstream in(entry.path(), std::ios::binary);
    seeds.emplace_back((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  // Without this an empty or wrong directory would let the loops below pass without reading
  // anything.
  EXPECT_GT(seeds.size(), 20u);
  // A second pass over the seeds holds no more blocks than the first: a
  // long-lived VM reading records keeps nothing of them.
  size_t live = 0;
  for (int pass = 0; pass < 3; pass++)
  {
    for (const std::string &data : seeds)
      EXPECT_TRUE(fuzz_deserialize_input(v, cls, reinterpret_cast<const uint8_t *>(data.data()), data.size()))
          << testing::PrintToString(data);
    // Measured after the second pass, so that blocks the VM makes once and keeps, on first use,
    // are already counted.
    if (pass == 1)
      live = alloc.counter.liveBlocks();
    if (pass == 2)
    {
      // The third pass must end with exactly that number; a single block kept per record would
      // show here.
      EXPECT_EQ(alloc.counter.liveBlocks(), live);
    }
  }
  // The handle is a plain struct that releases nothing by itself, so the reference from the setup
  // is given back by hand.
  sq_release(v, &cls);
}
} // namespace
