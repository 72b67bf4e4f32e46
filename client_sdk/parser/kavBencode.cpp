// KavBencode and KavBencoder: bencoded text to the value tree and back, with the info-hash of a dictionary.
// Outside data: nesting is capped and every length is checked against what remains.
#include <kav/kavBencode.h>
#include <kav/kavEncoding.h>
#include <kav/kavFiles.h>
#include <kav/kavLog.h>

#include "kavDictOrder.h"
#include "kavReadStack.h"

#include <charconv>
#include <cstring>
#include <limits>

namespace
{
// Callers must make sure n does not exceed remaining: the subtraction is unsigned and would wrap
// to a huge count, defeating every later bounds check.
void bencode_advance(const uint8_t *&pos, uint32_t &remaining, uint32_t n)
{
  pos += n;
  remaining -= n;
}

bool is_bencode_digit(uint8_t c) { return c >= '0' && c <= '9'; }

// "<length>:<bytes>" at pos (the caller saw a digit or wants a key). The
// length must fit in 64 bits and in what follows the colon.
bool read_bytes(const uint8_t *&pos, uint32_t &remaining, std::string_view &bytes)
{
  // n counts the digits before the colon; pos itself stays put until the whole string is known to
  // fit.
  uint32_t n = 0;
  uint64_t length = 0;
  while (n < remaining && pos[n] != ':')
  {
    if (!is_bencode_digit(pos[n]))
      return false;
    const unsigned digit = unsigned(pos[n] - '0');
    // Tests before multiplying, since the product itself could wrap. With length
    // 1844674407370955161, a digit of 5 still fits (the result is the 64-bit maximum) while a 6 is
    // refused.
    if (length > (std::numeric_limits<uint64_t>::max() - digit) / 10)
      return false;
    length = length * 10 + digit;
    ++n;
  }
  // Either there are no digits before the colon, or the input ended without a colon.
  if (n == 0 || n == remaining)
    return false;
  // For "4:spam" with 6 bytes remaining, n is 1 and after is 4, so a length of 4 just fits and the
  // advance below consumes all 6. Passing this test also makes the narrowing of length to 32 bits
  // lossless.
  const uint32_t after = remaining - n - 1;
  if (length > after)
    return false;
  // A view into the input, not a copy, so it is valid only as long as the input buffer.
  bytes = std::string_view(reinterpret_cast<const char *>(pos + n + 1), size_t(length));
  bencode_advance(pos, remaining, n + 1 + uint32_t(length));
  return true;
}

// "i[-]<digits>e"; an empty digit run is 0. Outside the int64 range fails.
bool read_integer(const uint8_t *&pos, uint32_t &remaining, int64_t &value)
{
  // Works on copies of the position, past the 'i' the caller saw; pos and remaining change only on
  // success.
  const uint8_t *p = pos + 1;
  uint32_t left = remaining - 1;
  if (left == 0)
    return false;
  const bool negative = *p == '-';
  if (negative)
  {
    bencode_advance(p, left, 1);
    if (left == 0)
      return false;
  }
  // The negative side reaches one further: 9223372036854775808 is accepted only after a minus
  // sign.
  const uint64_t limit = negative ? uint64_t(std::numeric_limits<int64_t>::max()) + 1
                                  : uint64_t(std::numeric_limits<int64_t>::max());
  uint64_t magnitude = 0;
  for (;;)
  {
    if (left == 0)
      return false;
    const uint8_t c = *p;
    if (c == 'e')
      break;
    if (!is_bencode_digit(c))
      return false;
    const unsigned digit = unsigned(c - '0');
    if (magnitude > (limit - digit) / 10)
      return false;
    magnitude = magnitude * 10 + digit;
    bencode_advance(p, left, 1);
  }
  bencode_advance(p, left, 1);
  // The magnitude of the smallest int64 has no positive int64 counterpart to negate, so that one
  // value is set directly.
  if (!negative)
    value = int64_t(magnitude);
  else
    value = magnitude == limit ? std::numeric_limits<int64_t>::min() : -int64_t(magnitude);
  pos = p;
  remaining = left;
  return true;
}
} // namespace

// Picks the reader by the first byte and recurses for lists and, through readDict, for
// dictionaries. The target is filled only once the value has been read completely.
bool KavBencode::parseValue(const uint8_t *&pos, uint32_t &remaining, KavParserVal &target)
{
  if (!pos || remaining == 0)
    return false;
  const uint8_t c = *pos;
  if (is_bencode_digit(c))
  {
    std::string_view bytes;
    if (!read_bytes(pos, remaining, bytes))
      return false;
    target.placeString(arena, bytes);
    return true;
  }
  if (c == 'i')
  {
    int64_t number = 0;
    if (!read_integer(pos, remaining, number))
      return false;
    target.placeInt(arena, number);
    return true;
  }
  // Nested dictionaries get no hash output, so an "info" key below the top level never affects the
  // info-hash.
  if (c == 'd')
    return readDict(pos, remaining, target, nullptr);
  if (c != 'l')
    return false;

  // Lists and dictionaries count against the same nesting counter, so alternating them does not
  // get past the cap on recursion.
  DepthGuard guard(nesting);
  if (guard.tooDeep())
    return false;
  const uint8_t *p = pos + 1;
  uint32_t left = remaining - 1;
  // Nested lists open their own frames on the same elementStack while this one is filling, so
  // data() is taken only after the last element.
  KavReadStackFrame<KavParserVal> elements(elementStack);
  for (;;)
  {
    if (left == 0)
      return false;
    if (*p == 'e')
      break;
    KavParserVal element;
    if (!parseValue(p, left, element))
      return false;
    elements.push(std::move(element));
  }
  bencode_advance(p, left, 1);
  target.placeArray(arena, elements.data(), elements.size());
  pos = p;
  remaining = left;
  return true;
}

bool KavBencode::readDict(const uint8_t *&pos, uint32_t &remaining, KavParserVal &target,
                          std::vector<uint8_t> *info_hash)
{
  DepthGuard guard(nesting);
  if (guard.tooDeep())
    return false;
  const uint8_t *p = pos + 1;
  uint32_t left = remaining - 1;
  KavReadStackFrame<KavParserVal::DictEntry> members(memberStack);
  for (;;)
  {
    if (left == 0)
      return false;
    if (*p == 'e')
      break;
    std::string_view key;
    // The key must be a byte string, so a key such as "i1e" fails here, as does a key with nothing
    // after it.
    if (!read_bytes(p, left, key) || left == 0)
      return false;
    // Marks where the raw value begins; after parseValue, p is just past its end. In
    // "d4:infod1:ai1eee" the hashed range is "d1:ai1ee", without the key or the outer closing 'e'.
    const uint8_t *value_start = p;
    KavParserVal member;
    if (!parseValue(p, left, member))
      return false;
    members.emplace(std::string(key), std::move(member));
    // Hashed as the bytes stand, so the info-hash matches what other
    // clients compute even for keys out of order.
    if (info_hash && key == "info")
      kav_sha1(value_start, size_t(p - value_start), *info_hash);
  }
  bencode_advance(p, left, 1);
  // The sort works in place, so the pointer is right whichever argument is evaluated first; the
  // returned count leaves out the duplicates.
  target.placeDict(arena, members.data(), kav_dict_sort_members(members.data(), members.size()));
  pos = p;
  remaining = left;
  return true;
}

// The info_hash stays as passed in when the top-level value is not a dictionary or has no "info"
// key.
bool KavBencode::parseWithInfoHash(const std::vector<uint8_t> &data, std::vector<uint8_t> &info_hash)
{
  // Positions are counted in 32 bits, so larger input is refused rather than truncated by the cast
  // below.
  if (data.empty() || data.size() > std::numeric_limits<uint32_t>::max())
    return false;
  const uint8_t *pos = data.data();
  uint32_t remaining = uint32_t(data.size());
  nesting = 0;
  arena.expect(data.size());
  if (*pos == 'd')
    return readDict(pos, remaining, val, &info_hash);
  return parseValue(pos, remaining, val);
}

// ---- writer ---------------------------------------------------------------

namespace
{
void append_length(std::string &out, size_t n)
{
  // A 64-bit size has at most 20 digits, so to_chars cannot run out of room.
  char buf[24];
  const auto res = std::to_chars(buf, buf + sizeof(buf), n);
  out.append(buf, res.ptr);
  out += ':';
}

// Appends as it walks the tree, so after a failure out still holds the part already written.
bool write_bencode(const KavParserVal &v, std::string &out, uint32_t depth)
{
  if (v.isInt())
  {
    char buf[24];
    const auto res = std::to_chars(buf, buf + sizeof(buf), v.asInt());
    out += 'i';
    out.append(buf, res.ptr);
    out += 'e';
    return true;
  }
  if (v.isString())
  {
    const auto &bytes = v.getString();
    append_length(out, bytes.size());
    out.append(reinterpret_cast<const char *>(bytes.data()), bytes.size());
    return true;
  }
  // Nesting beyond the cap counts as a value that cannot be written.
  const bool can_nest = depth < KavParserVal::maxDepth;
  if (v.isArray() && can_nest)
  {
    out += 'l';
    for (const auto &element : v.getArray())
      if (!write_bencode(element, out, depth + 1))
        return false;
    out += 'e';
    return true;
  }
  if (v.isDict() && can_nest)
  {
    out += 'd';
    for (const auto &[key, member] : v.getDict())
    {
      append_length(out, key.size());
      out += key;
      if (!write_bencode(member, out, depth + 1))
        return false;
    }
    out += 'e';
    return true;
  }
  // Bencode has only integers, byte strings, lists and dictionaries; any other value ends here, as
  // does a container at the depth cap.
  kav_log_printf("Value type incompatible with bencode");
  return false;
}
} // namespace

bool KavBencoder::writeBencode(const KavParserVal &value, std::string &output) { return write_bencode(value, output, 0); }

bool KavBencoder::saveFile(const KavPath &path) const
{
  // The text is built completely in memory first, so a value that cannot be written leaves an
  // existing file untouched.
  std::string data;
  if (!toBencode(data))
    return false;
  return kav_write_file(path, data);
}
