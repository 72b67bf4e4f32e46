#include <testing/logCapture.h>

#include <kav/kavBencode.h>
#include <kav/kavJson.h>
#include <kav/kavParserVal.h>
#include <kav/kavValueArena.h>
#include <memory/tarsMemBase.h>

#include <testing/germanLocale.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace
{
std::string bytes_text(const KavParserVal::Bytes &b) { return std::string(b.begin(), b.end()); }

std::vector<std::string> keys_of(const KavParserVal &v)
{
  std::vector<std::string> keys;
  for (const auto &entry : v.getDict())
    keys.push_back(entry.first);
  return keys;
}

KavParserVal str(const char *text)
{
  KavParserVal v;
  v = text;
  return v;
}
} // namespace

TEST(KavParserVal, NullHandleAnswersTheDefaults)
{
  KavParserVal v;
  EXPECT_TRUE(v.isNull());
  EXPECT_FALSE(v.isInt() || v.isFloat() || v.isBool() || v.isString() || v.isDict() || v.isArray());
  EXPECT_EQ(v.asInt(), 0);
  EXPECT_EQ(v.asFloat(), 0.0f);
  EXPECT_FALSE(v.asBool());
  EXPECT_EQ(v.toString(), "");
  EXPECT_TRUE(v.getString().empty());
  EXPECT_TRUE(v.getDict().empty());
  EXPECT_TRUE(v.getArray().empty());
  EXPECT_FALSE(v.hasKey("x"));
  EXPECT_TRUE(v.find("x").isNull());
  v.erase("x");

  v["x"];
  ASSERT_TRUE(v.isDict());
  EXPECT_EQ(keys_of(v), std::vector<std::string>{"x"});
  EXPECT_TRUE(v.find("x").isNull());
  EXPECT_TRUE(v.hasKey("x"));
}

TEST(KavParserVal, IndexingReplacesAScalarByADictionary)
{
  KavParserVal v;
  v = 5;
  v["k"] = 7;
  ASSERT_TRUE(v.isDict());
  EXPECT_FALSE(v.isInt());
  EXPECT_EQ(v.asInt(), 0);
  EXPECT_EQ(v.find("k").asInt(), 7);
}

TEST(KavParserVal, ConversionTable)
{
  EXPECT_EQ(str("12abc").asInt(), 12);
  EXPECT_EQ(str(" -7").asInt(), -7);
  EXPECT_EQ(str("abc").asInt(), 0);
  EXPECT_EQ(str("").asInt(), 0);
  EXPECT_EQ(str("99999999999999999999").asInt(), INT64_MAX);
  EXPECT_FLOAT_EQ(str(" 2.5e1x").asFloat(), 25.0f);
  EXPECT_FALSE(str("true").asBool());

  KavParserVal f;
  f = 2.9f;
  EXPECT_EQ(f.asInt(), 2);
  f = -2.9f;
  EXPECT_EQ(f.asInt(), -2);
  EXPECT_FALSE(f.asBool());
  f = 1e30f;
  EXPECT_EQ(f.asInt(), INT64_MAX);

  KavParserVal i;
  i = int64_t(16777217);
  EXPECT_EQ(i.asFloat(), 16777216.0f);
  EXPECT_TRUE(i.asBool());
  i = -3;
  EXPECT_EQ(i.toString(), "-3");
  i = INT64_MIN;
  EXPECT_EQ(i.toString(), "-9223372036854775808");

  KavParserVal b;
  b = true;
  EXPECT_TRUE(b.isInt());
  EXPECT_TRUE(b.isBool());
  EXPECT_EQ(b.asInt(), 1);
  EXPECT_EQ(b.asFloat(), 0.0f);
  EXPECT_EQ(b.toString(), "");

  KavParserVal d;
  d["a"] = 1;
  EXPECT_EQ(d.toString(), "");
  EXPECT_EQ(d.asInt(), 0);
}

TEST(KavParserVal, FloatTextIgnoresTheProcessLocale)
{
  KavParserVal f;
  const struct
  {
    float v;
    const char *text;
  } table[] = {{0.1f, "0.1"}, {1.5f, "1.5"}, {-2.0f, "-2"}, {1e6f, "1e+06"}, {123456.0f, "123456"},
               {1e-5f, "1e-05"}, {3.14159265f, "3.14159"}};
  const auto check = [&](const char *under) {
    for (const auto &row : table)
    {
      f = row.v;
      EXPECT_EQ(f.toString(), row.text) << under;
    }
    EXPECT_EQ(str("1.5").asFloat(), 1.5f) << under;
  };
  check("the test's own locale");
  GERMAN_LOCALE_OR_RETURN(german);
  check("de_DE.UTF-8");
}

TEST(KavParserVal, CopiesShareContainers)
{
  KavParserVal a = str("old");
  KavParserVal b = a;
  b = "new bytes";
  EXPECT_EQ(a.toString(), "new bytes");

  KavParserVal da;
  da["x"] = 1;
  KavParserVal db;
  db = da;
  db["y"] = 2;
  EXPECT_TRUE(da.hasKey("y"));

  KavParserVal::DictEntries fresh;
  fresh.emplace_back("z", KavParserVal());
  db = fresh;
  EXPECT_EQ(keys_of(db), std::vector<std::string>{"z"});
  EXPECT_EQ(keys_of(da), (std::vector<std::string>{"x", "y"}));

  // Arrays behave like dictionaries: shared until fresh elements come in.
  KavParserVal::ArrayElements items(2);
  KavParserVal aa;
  aa = items;
  KavParserVal ab = aa;
  ab = KavParserVal::ArrayElements(5);
  EXPECT_EQ(aa.getArray().size(), 2u);
  EXPECT_EQ(ab.getArray().size(), 5u);

  // A shared container handed in is shared, not copied.
  auto shared = std::make_shared<KavParserVal::Bytes>(KavParserVal::Bytes{'h', 'i'});
  KavParserVal s1, s2;
  s1 = shared;
  s2 = shared;
  shared->push_back('!');
  EXPECT_EQ(s1.toString(), "hi!");
  EXPECT_EQ(s2.toString(), "hi!");
  EXPECT_EQ(shared.use_count(), 3);
}

TEST(KavParserVal, ReadContainersOutliveTheirFirstHandle)
{
  // A reader's strings, arrays and dictionaries share one block with the
  // value that first held them: copies, reassignments and the end of the
  // first holder in every order must leave each handle its content.
  auto parsed = [] {
    KavJson json;
    EXPECT_TRUE(json.parse(std::string(R"({"s":"text","a":[1,"x"],"d":{"k":2}})")));
    return json.value();
  };
  // The copy outlives the reader and the tree.
  KavParserVal s = parsed().find("s");
  KavParserVal a = parsed().find("a");
  KavParserVal d = parsed().find("d");
  EXPECT_EQ(s.toString(), "text");
  EXPECT_EQ(a.getArray().size(), 2u);
  EXPECT_EQ(d.find("k").asInt(), 2);

  // The first holder moves on to other content while a copy keeps the old,
  // then either ends first.
  for (const bool first_ends_first : {true, false})
  {
    KavParserVal tree = parsed();
    KavParserVal first = tree.find("s");
    KavParserVal copy = first;
    tree.reset();
    first = str("other");
    EXPECT_EQ(copy.toString(), "text");
    // Back to the content it started with, then on again.
    first = copy;
    EXPECT_EQ(first.toString(), "text");
    first = str("third");
    if (first_ends_first)
      first.reset();
    else
      copy.reset();
    EXPECT_EQ(first_ends_first ? copy.toString() : first.toString(), first_ends_first ? "text" : "third");
  }

  // In-place writes through a read value reach its copies.
  KavParserVal tree = parsed();
  KavParserVal dict = tree.find("d");
  KavParserVal view = dict;
  dict["new"] = 3;
  EXPECT_TRUE(view.hasKey("new"));
  KavParserVal text = tree.find("s");
  KavParserVal same = text;
  text = "rewritten";
  EXPECT_EQ(same.toString(), "rewritten");
  // Fresh content from outside replaces what a read value shared.
  text = std::make_shared<KavParserVal::Bytes>(KavParserVal::Bytes{'n'});
  EXPECT_EQ(same.toString(), "rewritten");
  EXPECT_EQ(text.toString(), "n");
}

namespace
{
// One read string through every use: text, concurrent first requests for its
// container, sharing, in-place and fresh changes.
void check_read_string(bool json_form, const std::string &text, const std::string &expected)
{
  KavJson json;
  KavBencode bencode;
  KavParser &reader = json_form ? static_cast<KavParser &>(json) : bencode;
  ASSERT_TRUE(reader.parse(text));
  const KavParserVal &read = reader.value();
  ASSERT_TRUE(read.isString());
  EXPECT_EQ(read.toString(), expected);
  EXPECT_EQ(read.asInt(), expected == "12" ? 12 : 0);

  // The first requests for the container come from several threads at once:
  // all of them get the same one.
  std::vector<const KavParserVal::Bytes *> seen(4);
  std::vector<std::thread> threads;
  for (auto &slot : seen)
    threads.emplace_back([&read, &slot] { slot = &read.getString(); });
  for (auto &t : threads)
    t.join();
  for (const auto *bytes : seen)
    EXPECT_EQ(bytes, &read.getString());
  EXPECT_EQ(bytes_text(read.getString()), expected);

  // Copies share it, in-place writes reach them, fresh content does not.
  KavParserVal own = reader.value();
  KavParserVal copy = own;
  own = "changed";
  EXPECT_EQ(copy.toString(), "changed");
  EXPECT_EQ(read.toString(), "changed");
  own = std::make_shared<KavParserVal::Bytes>(KavParserVal::Bytes{'n'});
  EXPECT_EQ(copy.toString(), "changed");

  // A read string changed before anything asked for its container: by
  // new bytes, or by taking another string's.
  ASSERT_TRUE(reader.parse(text));
  KavParserVal again = reader.value();
  reader.value().reset();
  again.setData("xyz", 3);
  EXPECT_EQ(again.toString(), "xyz");
  ASSERT_TRUE(reader.parse(text));
  const KavParserVal other = str("other");
  reader.value() = other;
  EXPECT_EQ(reader.value().toString(), "other");
  EXPECT_EQ(bytes_text(reader.value().getString()), "other");
  EXPECT_EQ(&reader.value().getString(), &other.getString());
}
} // namespace

TEST(KavParserVal, ReadStringsAnswerAlikeInEveryForm)
{
  // The readers keep short strings beside their values and make the byte
  // container only when it is asked for: every form of read string must
  // answer, share and change exactly as a string set from outside does.
  const std::string long_text(3000, 'L');
  struct Case
  {
    const char *name;
    bool json;
    std::string text;
    std::string expected;
  };
  const Case cases[] = {
      {"json plain", true, R"("12")", "12"},
      {"json escaped", true, R"("a\"b\u00e9")", "a\"b\xc3\xa9"},
      {"json empty", true, R"("")", ""},
      {"json unterminated", true, R"("abc)", "abc"},
      {"json long", true, "\"" + long_text + "\"", long_text},
      {"bencode", false, "2:12", "12"},
      {"bencode binary", false, std::string("3:\0\xff\x01", 5), std::string("\0\xff\x01", 3)},
      {"bencode long", false, "3000:" + long_text, long_text},
  };
  // The first thread's own one-off blocks are not the test's.
  std::thread([] {}).join();
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.name);
    // Each case gives back every block it took.
    const int64_t before = get_memory_allocated_bytes(false);
    check_read_string(c.json, c.text, c.expected);
    EXPECT_EQ(get_memory_allocated_bytes(false), before);
  }
}

TEST(KavParserVal, PartsOfALargeReadDocumentOutliveTheRest)
{
  // Far more values than one chunk of the reader's arena holds, in both
  // forms; a part kept after the reader and the tree are gone, changed, and
  // let go on another thread. Then every block is back: no chunk is kept
  // once nothing placed in it is left.
  std::string json = "[";
  std::string bencode = "l";
  for (int i = 0; i < 20000; i++)
  {
    json += "{\"n\":" + std::to_string(i) + ",\"f\":1.5,\"b\":true,\"s\":\"v" + std::to_string(i) + "\",\"a\":[]},";
    bencode += "d1:ni" + std::to_string(i) + "e1:s2:vve";
  }
  json += "null]";
  bencode += "e";
  const int64_t before = get_memory_allocated_bytes(false);
  {
    KavParserVal element, number, flag, text, list;
    KavParserVal belement, bnumber;
    {
      KavJson reader;
      ASSERT_TRUE(reader.parse(json));
      ASSERT_EQ(reader.value().getArray().size(), 20001u);
      element = reader.value().getArray()[12345];
      number = element.find("n");
      flag = element.find("b");
      text = reader.value().getArray()[7].find("s");
      list = reader.value().getArray()[19999].find("a");
      KavBencode breader;
      ASSERT_TRUE(breader.parse(bencode));
      belement = breader.value().getArray()[19000];
      bnumber = belement.find("n");
      // A failed read releases what it had placed so far.
      EXPECT_FALSE(breader.parse(bencode.substr(0, bencode.size() / 2)));
    }
    EXPECT_EQ(number.asInt(), 12345);
    EXPECT_TRUE(flag.asBool());
    EXPECT_EQ(element.find("f").asFloat(), 1.5f);
    EXPECT_EQ(text.toString(), "v7");
    EXPECT_EQ(bnumber.asInt(), 19000);
    EXPECT_EQ(belement.find("s").toString(), "vv");
    element["n"] = 1;
    number = 2;
    EXPECT_EQ(element.find("n").asInt(), 1);
    list = str("x");
    std::thread([&] {
      element.reset();
      text.reset();
      belement.reset();
    }).join();
    EXPECT_EQ(number.asInt(), 2);
    EXPECT_EQ(bnumber.asInt(), 19000);
  }
  EXPECT_EQ(get_memory_allocated_bytes(false), before);
}

TEST(KavParserVal, AssignmentKeepsOrChangesTheKind)
{
  KavParserVal v;
  v = true;
  v = 3;
  EXPECT_FALSE(v.isBool());
  EXPECT_EQ(v.asInt(), 3);

  KavParserVal flag;
  flag = false;
  v = flag;
  EXPECT_TRUE(v.isBool());

  KavParserVal null_source;
  v = null_source;
  EXPECT_TRUE(v.isNull());

  // Data shorter than its buffer, NUL bytes included.
  const char raw[] = {'a', 0, 'b', 'c'};
  v.setData(raw, 3);
  EXPECT_EQ(v.getString().size(), 3u);
  EXPECT_EQ(bytes_text(v.getString()), std::string("a\0b", 3));
  // The source may lie inside the value it replaces.
  v.setData(v.getString().data() + 1, 2);
  EXPECT_EQ(bytes_text(v.getString()), std::string("\0b", 2));

  KavParserVal tree;
  tree["inner"]["leaf"] = 9;
  tree = tree.find("inner");
  EXPECT_EQ(keys_of(tree), std::vector<std::string>{"leaf"});
  tree = tree.find("leaf");
  EXPECT_EQ(tree.asInt(), 9);
}

TEST(KavParserVal, DictionaryOrderIsUnsignedBytes)
{
  KavParserVal v;
  for (const char *k : {"b", "a", "ab", "\xC3\xA9", "B", ""})
    v[k] = 1;
  EXPECT_EQ(keys_of(v), (std::vector<std::string>{"", "B", "a", "ab", "b", "\xC3\xA9"}));
  v.erase("missing");
  EXPECT_EQ(v.getDict().size(), 6u);
  v.erase("ab");
  EXPECT_EQ(keys_of(v), (std::vector<std::string>{"", "B", "a", "b", "\xC3\xA9"}));

  // Entries handed in unsorted are kept in order, the last duplicate winning.
  KavParserVal::DictEntries raw;
  KavParserVal one, two;
  one = 1;
  two = 2;
  raw.emplace_back("y", one);
  raw.emplace_back("x", one);
  raw.emplace_back("y", two);
  KavParserVal d;
  d = raw;
  EXPECT_EQ(keys_of(d), (std::vector<std::string>{"x", "y"}));
  EXPECT_EQ(d.find("y").asInt(), 2);
}

TEST(KavParserVal, DumpWritesOneLinePerCall)
{
  ErrorLogCaptureOptions lines;
  lines.appNewline = false;
  ErrorLogCapture log(lines);
  KavParserVal v;
  v["n"] = 3;
  v["f"] = 0.5f;
  v["s"] = "txt";
  v["b"] = true;
  KavParserVal::ArrayElements items(1);
  items[0] = 7;
  v["l"] = items;
  v.dump(0);
  const std::vector<std::string> expected = {"{",         "  b:", "   [b] 1", "  f:",       "   [f] 0.5",
                                             "  l:",      "  [",  "     [i] 7", "  ]",       "  n:",
                                             "   [i] 3", "  s:",  "   [s] txt", "}"};
  EXPECT_EQ(log.appCalls(), expected);
}

namespace
{
// A read document `{"d":{...},"a":[...]}` in either form, through every use
// of its dictionary and array, before and after their containers are made.
void check_compact_containers(bool json_form, const std::string &text, size_t members)
{
  KavJson json;
  KavBencode bencode;
  KavParser &reader = json_form ? static_cast<KavParser &>(json) : bencode;
  ASSERT_TRUE(reader.parse(text));
  KavParserVal &tree = reader.value();
  const KavParserVal &d = tree.find("d");
  ASSERT_TRUE(d.isDict());
  EXPECT_TRUE(d.hasKey("k0"));
  EXPECT_FALSE(d.hasKey("k"));
  EXPECT_FALSE(d.hasKey("zz"));
  // References taken before anything asks for the container.
  const KavParserVal &number = d.find("k0");
  const KavParserVal &last = d.find("k" + std::to_string(members - 1));
  const KavParserVal &inner = d.find("inner");
  EXPECT_EQ(number.asInt(), 0);
  EXPECT_EQ(last.asInt(), int64_t(members - 1));
  EXPECT_EQ(inner.find("s").toString(), "t");

  // The first requests come from several threads at once: one container.
  std::vector<const KavParserVal::DictEntries *> seen(4);
  std::vector<std::thread> threads;
  for (auto &slot : seen)
    threads.emplace_back([&d, &slot] { slot = &d.getDict(); });
  for (auto &t : threads)
    t.join();
  for (const auto *entries : seen)
    EXPECT_EQ(entries, &d.getDict());
  ASSERT_EQ(d.getDict().size(), members + 1);
  EXPECT_EQ(d.getDict().front().first, "inner");

  // The earlier references read the members now in the container, changes
  // in place included; copies and assignments from them take the member.
  EXPECT_TRUE(d.hasKey("k0"));
  EXPECT_EQ(&d.find("k0"), &d.getDict()[1].second);
  KavParserVal &dict = tree["d"];
  dict["k0"] = 5;
  EXPECT_EQ(number.asInt(), 5);
  EXPECT_TRUE(number.isInt() && !number.isNull());
  dict["inner"]["s"] = "u";
  EXPECT_EQ(inner.find("s").toString(), "u");
  EXPECT_EQ(inner.getDict().size(), 1u);
  KavParserVal copy = inner;
  KavParserVal assigned;
  assigned = last;
  EXPECT_EQ(copy.find("s").toString(), "u");
  EXPECT_EQ(assigned.asInt(), int64_t(members - 1));
  copy["s"] = "shared";
  EXPECT_EQ(inner.find("s").toString(), "shared");

  // The array: elements in order, copies share its container.
  const KavParserVal &a = tree.find("a");
  KavParserVal array_copy = a;
  ASSERT_EQ(a.getArray().size(), 3u);
  EXPECT_EQ(&array_copy.getArray(), &a.getArray());
  EXPECT_EQ(a.getArray()[0].asInt(), 1);
  EXPECT_EQ(a.getArray()[1].toString(), "x");
  EXPECT_TRUE(a.getArray()[2].getArray().empty());

  // Empty containers, and a read value that is changed before anything
  // asked for its container.
  EXPECT_TRUE(tree.find("e").isDict());
  EXPECT_TRUE(tree.find("e").getDict().empty());
  ASSERT_TRUE(reader.parse(text));
  reader.value()["d"].erase("k0");
  EXPECT_FALSE(reader.value().find("d").hasKey("k0"));
  reader.value()["e"] = reader.value().find("d");
  EXPECT_EQ(reader.value().find("e").getDict().size(), members);
  KavParserVal detached = reader.value().find("a");
  reader.value().reset();
  EXPECT_EQ(detached.getArray()[1].toString(), "x");
}

std::string compact_document(bool json_form, size_t members)
{
  std::string d = json_form ? R"({"inner":{"s":"t"})" : "d5:innerd1:s1:te";
  std::vector<std::string> keys;
  for (size_t i = 0; i < members; ++i)
    keys.push_back("k" + std::to_string(i));
  // Bencode needs its keys in order; JSON gets them reversed.
  std::sort(keys.begin(), keys.end());
  if (json_form)
    std::reverse(keys.begin(), keys.end());
  for (const std::string &key : keys)
  {
    const std::string n = key.substr(1);
    d += json_form ? ",\"" + key + "\":" + n : std::to_string(key.size()) + ":" + key + "i" + n + "e";
  }
  return json_form ? R"({"a":[1,"x",[]],"d":)" + d + R"(},"e":{}})" : "d1:ali1e1:xlee1:d" + d + "e1:edee";
}
} // namespace

TEST(KavParserVal, ReadContainersAnswerAlikeBeforeAndAfterTheirContainersAreMade)
{
  // The readers keep dictionaries and arrays in a compact form and make the
  // standard container only when it is asked for; a dictionary of more
  // members than an arena chunk holds takes the container at once. Both
  // must answer, share and change as containers set from outside do, and
  // give back every block.
  std::thread([] {}).join();
  for (const bool json_form : {true, false})
    for (const size_t members : {size_t(2), size_t(40), size_t(6000)})
    {
      SCOPED_TRACE(std::string(json_form ? "json " : "bencode ") + std::to_string(members));
      const std::string text = compact_document(json_form, members);
      const int64_t before = get_memory_allocated_bytes(false);
      check_compact_containers(json_form, text, members);
      EXPECT_EQ(get_memory_allocated_bytes(false), before);
    }
}

TEST(KavValueArena, UnrefsInAReleaseScopeReachTheChunkWhenTheScopeEnds)
{
  // Unrefs inside a scope are held back and added up while they are of one
  // chunk, however the scopes nest and whichever chunks take turns; what is
  // still held back reaches its chunk when the outermost scope ends, and
  // then every chunk is back on the heap.
  std::thread([] {}).join();
  std::vector<std::pair<KavValueArena::Chunk *, void *>> placed;
  placed.reserve(2000);
  const int64_t before = get_memory_allocated_bytes(false);
  {
    KavValueArena arena;
    arena.expect(100);
    // Enough to fill more than one chunk: the first ones are small.
    for (int i = 0; i < 2000; ++i)
    {
      KavValueArena::Chunk *chunk = nullptr;
      void *at = arena.place(48, chunk);
      ASSERT_NE(at, nullptr);
      placed.emplace_back(chunk, at);
    }
    EXPECT_NE(placed.front().first, placed.back().first);
  }
  const int64_t held = get_memory_allocated_bytes(false);
  EXPECT_GT(held, before);
  {
    KavValueArena::ReleaseScope outer;
    {
      KavValueArena::ReleaseScope inner;
      // Every other one first, so chunks take turns, then the rest.
      for (size_t i = 0; i < placed.size(); i += 2)
        KavValueArena::unref(placed[i].first);
    }
    for (size_t i = 1; i < placed.size(); i += 2)
      KavValueArena::unref(placed[i].first);
    // The last chunk's unrefs are still held back.
    EXPECT_GT(get_memory_allocated_bytes(false), before);
    EXPECT_LT(get_memory_allocated_bytes(false), held);
  }
  EXPECT_EQ(get_memory_allocated_bytes(false), before);
}
