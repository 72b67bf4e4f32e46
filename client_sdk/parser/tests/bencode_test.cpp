/*
 * Pins down what the bencode reader accepts, what the writer produces and which bytes the info
 * hash covers. The reader table sends text through the reader and writes the value back, so one
 * row checks both directions; the other tests look at values, output text or saved files directly.
 * Some tests parse several inputs with one reader, since what an earlier read left behind is part
 * of what they check. The last test has Python's libtorrent build real torrents and compares its
 * v1 hashes with those taken while parsing.
 */
#include <testing/logCapture.h>
#include "../../files/tests/tempFolder.h"
#include <testing/prerequisite.h>
#include <testing/pythonLibtorrent.h>

#include <kav/kavBencode.h>
#include <kav/kavEncoding.h>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace
{
std::vector<uint8_t> bytes(const std::string &s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// The value written back as bencode, or a marker when reading failed.
std::string read_bencode(const std::string &text)
{
  KavBencode reader;
  // The two markers keep a rejected input apart from a value that was read but has no bencode
  // form.
  if (!reader.parse(text))
    return "FAIL";
  std::string out;
  if (!KavBencoder::writeBencode(reader.value(), out))
    return "UNWRITABLE";
  return out;
}

std::string hash_hex(const std::vector<uint8_t> &digest) { return kav_hex_encode(digest.data(), digest.size()); }
} // namespace

TEST(KavBencode, ReaderTable)
{
  // Rows with huge lengths guard against wrapping: 18446744073709551616 is 2^64 and would become
  // 0, while 4294967297 is 2^32 + 1 and, cut to 32 bits, would become 1 and match the single byte
  // that follows. Other rows fix the output's normal form: leading zeros go, keys are sorted, the
  // last duplicate stays and bytes after the first value are ignored.
  const struct
  {
    std::string in;
    const char *out;
  } table[] = {
    {"4:spam", "4:spam"},
    {"0:", "0:"},
    {"00:", "0:"},
    {std::string("3:a\0b", 5), ""},
    {std::string("3:a\0bc", 6), ""},
    {std::string("4:a\0b", 5), "FAIL"},
    {"i42e", "i42e"},
    {"i-42e", "i-42e"},
    {"i007e", "i7e"},
    {"ie", "i0e"},
    {"i-e", "i0e"},
    {"i-0e", "i0e"},
    {"i9223372036854775807e", "i9223372036854775807e"},
    {"i-9223372036854775808e", "i-9223372036854775808e"},
    {"i9223372036854775808e", "FAIL"},
    {"i-9223372036854775809e", "FAIL"},
    {"i99999999999999999999999e", "FAIL"},
    {"5:spam", "FAIL"},
    {":abc", "FAIL"},
    {"4spam", "FAIL"},
    {"4", "FAIL"},
    {"i4x2e", "FAIL"},
    {"i42", "FAIL"},
    {"i", "FAIL"},
    {"i-", "FAIL"},
    {"i+4e", "FAIL"},
    {"18446744073709551616:x", "FAIL"},
    {"18446744073709551615:x", "FAIL"},
    {"4294967297:x", "FAIL"},
    {"le", "le"},
    {"li1e3:abce", "li1e3:abce"},
    {"l", "FAIL"},
    {"li1e", "FAIL"},
    {"de", "de"},
    {"d1:b1:x1:ai2ee", "d1:ai2e1:b1:xe"},
    {"d1:ai1e1:ai2ee", "d1:ai2ee"},
    {"di1e1:xe", "FAIL"},
    {"d1:ae", "FAIL"},
    {"d1:a", "FAIL"},
    {"d", "FAIL"},
    {"d1:ai1e", "FAIL"},
    {"x", "FAIL"},
    {" i1e", "FAIL"},
    {"i1etrailing", "i1e"},
  };
  for (const auto &row : table)
  {
    // "" stands for the string with a NUL inside.
    const std::string expected = row.out[0] ? row.out : std::string("3:a\0b", 5);
    EXPECT_EQ(read_bencode(row.in), expected) << "input: " << row.in;
  }
}

TEST(KavBencode, FailedReadKeepsTheValue)
{
  KavBencode reader;
  ASSERT_TRUE(reader.parse(std::string("i5e")));
  // The list fails at its missing end, after two good members, and none of them may show up in the
  // value; the 5 must survive both this and the empty input.
  EXPECT_FALSE(reader.parse(std::string("l4:spami1e")));
  EXPECT_FALSE(reader.parse(std::string()));
  EXPECT_EQ(reader.value().asInt(), 5);
}

TEST(KavBencode, NestingIsCapped)
{
  for (const char open : {'l', 'd'})
  {
    KavBencode reader;
    // A hundred thousand openers must come back as an ordinary failed read.
    EXPECT_FALSE(reader.parse(std::string(100000, open))) << open;
  }
  // Exactly maxDepth lists inside each other are the deepest input that reads; the same text
  // wrapped in one more list must fail.
  const std::string inside = std::string(KavParserVal::maxDepth, 'l') + std::string(KavParserVal::maxDepth, 'e');
  KavBencode reader;
  EXPECT_TRUE(reader.parse(inside));
  EXPECT_FALSE(reader.parse("l" + inside + "e"));
  std::vector<uint8_t> hash;
  EXPECT_FALSE(reader.parseWithInfoHash(bytes(std::string(100000, 'd')), hash));
}

TEST(KavBencoder, WriterTable)
{
  KavBencoder b;
  b.value()["a"] = "spam";
  std::string out;
  ASSERT_TRUE(b.toBencode(out));
  EXPECT_EQ(out, "d1:a4:spame");

  // Bencode has no boolean, so true and false go out as the integers 1 and 0.
  KavParserVal v;
  v = true;
  out.clear();
  ASSERT_TRUE(KavBencoder::writeBencode(v, out));
  EXPECT_EQ(out, "i1e");
  v = false;
  out.clear();
  ASSERT_TRUE(KavBencoder::writeBencode(v, out));
  EXPECT_EQ(out, "i0e");

  // Bytes stay raw, NUL included, and keys come out in byte order.
  KavParserVal d;
  // 0xff comes last only when key bytes compare as unsigned; as a signed char it would sort before
  // "a".
  d["\xff"] = 1;
  d["b"].setData("x\0y", 3);
  d["a"] = KavParserVal::ArrayElements(0);
  out.clear();
  ASSERT_TRUE(KavBencoder::writeBencode(d, out));
  // The length is given because the NUL would end the literal early: 1 for d, 5 for a, 8 for b, 6
  // for the 0xff key and 1 for the final e make 21.
  EXPECT_EQ(out, std::string("d1:ale1:b3:x\0y1:\xffi1ee", 21));
}

TEST(KavBencoder, FloatsAndNullsCannotBeWritten)
{
  TempFolder dir;
  ASSERT_TRUE(dir.ok());
  ErrorLogCaptureOptions lines;
  lines.appNewline = false;
  ErrorLogCapture log(lines);

  KavBencoder b;
  b.value()["a"] = 1;
  b.value()["b"] = 1.5f;
  std::string out;
  EXPECT_FALSE(b.toBencode(out));
  // Members are written in key order, so "a" is complete and the key "b" is already out when the
  // float is refused. After a false return the output holds such a beginning and is not a
  // document.
  EXPECT_EQ(out, "d1:ai1e1:b");
  EXPECT_EQ(log.appCalls(), std::vector<std::string>{"Value type incompatible with bencode"});
  EXPECT_FALSE(b.saveFile(KavPath(dir / "x.kavp")));
  EXPECT_FALSE(exists_no_follow(dir / "x.kavp"));

  // Resetting the member leaves its key with a null value, which still cannot be saved; only
  // erasing the key makes the tree writable.
  b.value()["b"].reset();
  EXPECT_FALSE(b.saveFile(KavPath(dir / "x.kavp")));
  b.value().erase("b");
  ASSERT_TRUE(b.saveFile(KavPath(dir / "x.kavp")));
  EXPECT_EQ(read_text(dir / "x.kavp"), "d1:ai1ee");
  KavBencode back;
  ASSERT_TRUE(back.parseFile(KavPath(dir / "x.kavp")));
  EXPECT_EQ(back.value().find("a").asInt(), 1);
}

TEST(KavBencode, InfoHashCoversTheRawInfoBytes)
{
  // Unsorted keys inside "info" are hashed as they stand, not re-encoded.
  const std::string info = "d4:name1:z6:lengthi3ee";
  // The "info" inside "other" must not be taken for the top-level one. Re-encoding would put
  // length before name and so give a different SHA-1.
  const std::string doc = "d8:announce3:url4:info" + info + "5:otherd4:infoi1eee";
  KavBencode reader;
  std::vector<uint8_t> hash;
  ASSERT_TRUE(reader.parseWithInfoHash(bytes(doc), hash));
  EXPECT_EQ(hash_hex(hash), kav_sha1_hex(info.data(), info.size()));
  EXPECT_EQ(reader.value().find("info").find("name").toString(), "z");

  // The last top-level "info" wins.
  const std::string second = "li1ee";
  // This second "info" is a list, so the hash follows the key whatever kind of value it has.
  hash.clear();
  ASSERT_TRUE(reader.parseWithInfoHash(bytes("d4:info" + info + "4:info" + second + "e"), hash));
  EXPECT_EQ(hash_hex(hash), kav_sha1_hex(second.data(), second.size()));

  // Without a top-level "info", or for another top-level kind, the output
  // keeps what it held; plain parse never hashes.
  const std::vector<uint8_t> marker(20, 0xAA);
  // In turn: "info" only in a nested dictionary, "info" as a list element, and a bare integer.
  // Each read succeeds, so a true return does not say that a hash was found; a caller must clear
  // the output first to tell.
  for (const std::string &text : {std::string("d5:otherd4:infoi1eee"), std::string("l4:infoi1ee"), std::string("i3e")})
  {
    hash = marker;
    EXPECT_TRUE(reader.parseWithInfoHash(bytes(text), hash)) << text;
    EXPECT_EQ(hash, marker) << text;
  }
  hash.clear();
  EXPECT_FALSE(reader.parseWithInfoHash({}, hash));
  EXPECT_TRUE(hash.empty());
}

namespace
{
// Prints one line per torrent, the path, a blank and the v1 hash in hex, which the test below
// splits again. Flags of 0 leave libtorrent at its default, a hybrid torrent, so an info
// dictionary that also carries v2 data is covered.
const char *const make_torrents_py = R"(import os, sys
import libtorrent as lt
root = sys.argv[1]
for name, flags in (("single.bin", lt.create_torrent.v1_only), ("multi", 0)):
    fs = lt.file_storage()
    lt.add_files(fs, os.path.join(root, name))
    ct = lt.create_torrent(fs, 16384, flags=flags)
    ct.set_comment("info-hash check")
    lt.set_piece_hashes(ct, root)
    out = os.path.join(root, name + ".torrent")
    with open(out, "wb") as f:
        f.write(lt.bencode(ct.generate()))
    print(out, str(lt.torrent_info(out).info_hashes().v1))
)";
} // namespace

TEST(KavBencode, InfoHashEqualsLibtorrentsV1Hash)
{
  TempFolder dir;
  ASSERT_TRUE(dir.ok());
  std::string payload(40000, '\0');
  // i * 131 alone would repeat every 256 bytes; the i / 7 term shifts the pattern. With 16384-byte
  // pieces, the 40000 bytes make two full pieces and one of 7232.
  for (size_t i = 0; i < payload.size(); ++i)
    payload[i] = char(i * 131 + i / 7);
  ASSERT_TRUE(write_text(dir / "single.bin", payload));
  ASSERT_EQ(mkdir((dir / "multi").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((dir / "multi/sub").c_str(), 0755), 0);
  ASSERT_TRUE(write_text(dir / "multi/a.bin", payload + payload));
  ASSERT_TRUE(write_text(dir / "multi/sub/b.txt", "second file"));
  ASSERT_TRUE(write_text(dir / "make.py", make_torrents_py));

  const std::string out = run_python_with_libtorrent(dir / "make.py", dir.str());
  // Empty output is taken to mean that the module is not available here.
  TEST_NEEDS(!out.empty(), "python3 with the libtorrent module");

  int checked = 0;
  size_t line_start = 0;
  while (line_start < out.size())
  {
    const size_t line_end = out.find('\n', line_start);
    // For a last line without a newline, line_end is npos and the count still reaches to the end
    // of the text; line_start is then set to the size, which ends the loop.
    const std::string line = out.substr(line_start, line_end - line_start);
    line_start = line_end == std::string::npos ? out.size() : line_end + 1;
    // Searching from the right keeps a path with blanks whole, as the hash has none.
    const size_t blank = line.rfind(' ');
    ASSERT_NE(blank, std::string::npos) << out;
    const std::string path = line.substr(0, blank);
    const std::string expected = line.substr(blank + 1);
    // A SHA-1 digest is 20 bytes, so 40 hex digits.
    ASSERT_EQ(expected.size(), 40u) << out;

    KavBencode reader;
    std::vector<uint8_t> hash;
    const std::string data = read_text(path);
    ASSERT_TRUE(reader.parseWithInfoHash(bytes(data), hash)) << path;
    EXPECT_EQ(hash_hex(hash), expected) << path;
    EXPECT_TRUE(reader.value().find("info").hasKey("piece length")) << path;
    ++checked;
  }
  // Without this count, a script that reported only one of its two torrents would pass.
  EXPECT_EQ(checked, 2) << out;
}
