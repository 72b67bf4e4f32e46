// KavJson and KavJsoner: JSON text to the value tree and back.
// Outside data: nesting is capped and every allocation is bounded by the input's size.
#include <kav/kavFiles.h>
#include <kav/kavJson.h>
#include <kav/kavLog.h>
#include <kav/kavNumbers.h>

#include "kavDictOrder.h"
#include "kavReadStack.h"

#include <algorithm>
#include <charconv>
#include <cstring>

namespace
{
bool is_blank(uint8_t c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

bool begins_value(uint8_t c)
{
  return c == '"' || c == '-' || (c >= '0' && c <= '9') || c == '[' || c == '{' || c == 'f' || c == 'n' || c == 't';
}

void json_advance(const uint8_t *&pos, uint32_t &remaining, uint32_t n)
{
  pos += n;
  remaining -= n;
}

// Skips bytes for which `skip` holds; false when the input ran out.
template <typename Skip>
bool skip_while(const uint8_t *&pos, uint32_t &remaining, Skip skip)
{
  while (remaining > 0 && skip(*pos))
    json_advance(pos, remaining, 1);
  return remaining > 0;
}

bool matches_literal(const uint8_t *pos, uint32_t remaining, const char *word)
{
  const size_t n = strlen(word);
  return remaining >= n && memcmp(pos, word, n) == 0;
}

void read_number(const uint8_t *&pos, uint32_t &remaining, KavParserVal &target, KavValueArena &arena)
{
  uint32_t n = 1;
  bool point = false;
  while (n < remaining)
  {
    const uint8_t c = pos[n];
    if (c == '.' && !point)
      point = true;
    else if (c < '0' || c > '9')
      break;
    ++n;
  }
  const std::string_view token(reinterpret_cast<const char *>(pos), n);
  if (point)
    target.placeFloat(arena, kav_narrow_to_float(kav_text_to_double(token)));
  else
    target.placeInt(arena, kav_text_to_int64(token));
  json_advance(pos, remaining, n);
}

int hex_value(uint8_t c)
{
  if (c >= '0' && c <= '9')
    return c - '0';
  if ((c | 0x20) >= 'a' && (c | 0x20) <= 'f')
    return (c | 0x20) - 'a' + 10;
  return -1;
}

// Each 16-bit unit on its own, one to three bytes.
template <typename Out>
void append_utf8(Out &out, unsigned unit)
{
  if (unit < 0x80)
    out.push_back(uint8_t(unit));
  else if (unit < 0x800)
  {
    out.push_back(uint8_t(0xC0 | (unit >> 6)));
    out.push_back(uint8_t(0x80 | (unit & 0x3F)));
  }
  else
  {
    out.push_back(uint8_t(0xE0 | (unit >> 12)));
    out.push_back(uint8_t(0x80 | ((unit >> 6) & 0x3F)));
    out.push_back(uint8_t(0x80 | (unit & 0x3F)));
  }
}
// The bytes of the string whose opening quote is at pos, appended to `out`
// (a byte vector for values, a std::string for keys).
template <typename Out>
bool read_string_bytes(const uint8_t *&pos, uint32_t &remaining, Out &out)
{
  const uint8_t *p = pos + 1;
  uint32_t left = remaining - 1;
  while (left > 0 && *p != '"')
  {
    if (*p != '\\')
    {
      // A run of plain bytes at once.
      uint32_t n = 1;
      while (n < left && p[n] != '"' && p[n] != '\\')
        ++n;
      out.insert(out.end(), p, p + n);
      json_advance(p, left, n);
      continue;
    }
    if (left < 2)
      return false;
    const uint8_t e = p[1];
    switch (e)
    {
    case '"':
    case '\'':
    case '/':
    case '\\': out.push_back(e); break;
    case 'b': out.push_back(0x08); break;
    case 'f': out.push_back(0x0C); break;
    case 'n': out.push_back(0x0A); break;
    case 'r': out.push_back(0x0D); break;
    case 't': out.push_back(0x09); break;
    case 'v': out.push_back(0x0B); break;
    case 'u':
    {
      // Five bytes from the u: the u and four hex digits.
      if (left - 1 < 5)
        return false;
      unsigned unit = 0;
      for (int i = 2; i < 6; ++i)
      {
        const int h = hex_value(p[i]);
        if (h < 0)
          return false;
        unit = unit << 4 | unsigned(h);
      }
      append_utf8(out, unit);
      json_advance(p, left, 4);
      break;
    }
    default: break; // an unknown escape is dropped with its byte
    }
    json_advance(p, left, 2);
  }
  // An input ending inside the string keeps what was collected.
  if (left > 0)
    json_advance(p, left, 1);
  pos = p;
  remaining = left;
  return true;
}


// Whether the string whose opening quote is at pos holds no escape: then
// its bytes are the ones up to the closing quote (or the end of the input),
// `length` of them.
bool plain_string(const uint8_t *pos, uint32_t remaining, uint32_t &length)
{
  uint32_t n = 1;
  while (n < remaining && pos[n] != '"')
  {
    if (pos[n] == '\\')
      return false;
    ++n;
  }
  length = n - 1;
  return true;
}

bool read_string(const uint8_t *&pos, uint32_t &remaining, KavParserVal &target, KavValueArena &arena,
                 std::string &decoded)
{
  uint32_t length = 0;
  if (plain_string(pos, remaining, length))
  {
    target.placeString(arena, std::string_view(reinterpret_cast<const char *>(pos + 1), length));
    // Past the closing quote, when there is one.
    json_advance(pos, remaining, std::min(length + 2, remaining));
    return true;
  }
  decoded.clear();
  if (!read_string_bytes(pos, remaining, decoded))
    return false;
  target.placeString(arena, decoded);
  // A one-off long string does not stay with the reader.
  if (decoded.capacity() > (size_t(64) << 10))
    std::string().swap(decoded);
  return true;
}
} // namespace

bool KavJson::parseValue(const uint8_t *&pos, uint32_t &remaining, KavParserVal &target)
{
  if (!pos || remaining == 0)
    return false;
  if (!skip_while(pos, remaining, [](uint8_t c) { return !begins_value(c); }))
    return true;
  const uint8_t c = *pos;
  if (c == '"')
    return read_string(pos, remaining, target, arena, decoded);
  if (c == '-' || (c >= '0' && c <= '9'))
  {
    read_number(pos, remaining, target, arena);
    return true;
  }
  if (c == '[')
    return readArray(pos, remaining, target);
  if (c == '{')
    return readObject(pos, remaining, target);
  const char *word = c == 'f' ? "false" : c == 't' ? "true" : "null";
  if (!matches_literal(pos, remaining, word))
    return false;
  if (c == 'n')
    target.reset();
  else
    target.placeBool(arena, c == 't');
  json_advance(pos, remaining, uint32_t(strlen(word)));
  return true;
}

bool KavJson::readArray(const uint8_t *&pos, uint32_t &remaining, KavParserVal &target)
{
  DepthGuard guard(nesting);
  if (guard.tooDeep())
    return false;
  const uint8_t *p = pos + 1;
  uint32_t left = remaining - 1;
  if (!skip_while(p, left, is_blank))
    return false;
  KavReadStackFrame<KavParserVal> elements(elementStack);
  if (*p != ']')
    for (;;)
    {
      KavParserVal element;
      if (!parseValue(p, left, element))
        return false;
      elements.push(std::move(element));
      if (!skip_while(p, left, [](uint8_t c) { return c == ',' || is_blank(c); }))
        return false;
      if (*p == ']')
        break;
    }
  json_advance(p, left, 1);
  target.placeArray(arena, elements.data(), elements.size());
  pos = p;
  remaining = left;
  return true;
}

bool KavJson::readObject(const uint8_t *&pos, uint32_t &remaining, KavParserVal &target)
{
  DepthGuard guard(nesting);
  if (guard.tooDeep())
    return false;
  const uint8_t *p = pos + 1;
  uint32_t left = remaining - 1;
  if (!skip_while(p, left, is_blank))
    return false;
  KavReadStackFrame<KavParserVal::DictEntry> members(memberStack);
  if (*p != '}')
    for (;;)
    {
      // Only a string may be a key: junk before it is skipped as for any
      // value, anything else fails the object.
      std::string key;
      if (!skip_while(p, left, [](uint8_t c) { return !begins_value(c); }) || *p != '"' ||
          !read_string_bytes(p, left, key) || left == 0)
        return false;
      if (!skip_while(p, left, [](uint8_t c) { return c == ':' || is_blank(c); }))
        return false;
      KavParserVal member;
      if (!parseValue(p, left, member))
        return false;
      members.emplace(std::move(key), std::move(member));
      if (!skip_while(p, left, [](uint8_t c) { return c == ',' || is_blank(c); }))
        return false;
      if (*p == '}')
        break;
    }
  json_advance(p, left, 1);
  target.placeDict(arena, members.data(), kav_dict_sort_members(members.data(), members.size()));
  pos = p;
  remaining = left;
  return true;
}

// ---- writer ---------------------------------------------------------------

namespace
{
void append_json_string(std::string &output, std::string_view bytes)
{
  static const char hex[] = "0123456789abcdef";
  output += '"';
  for (const char ch : bytes)
  {
    const auto c = uint8_t(ch);
    switch (c)
    {
    case '"': output += "\\\""; break;
    case '\\': output += "\\\\"; break;
    case '/': output += "\\/"; break;
    case 0x08: output += "\\b"; break;
    case 0x09: output += "\\t"; break;
    case 0x0A: output += "\\n"; break;
    case 0x0C: output += "\\f"; break;
    case 0x0D: output += "\\r"; break;
    default:
      if (c < 0x20)
      {
        // JSON allows no raw control bytes; the reader turns this back
        // into the same byte.
        output += "\\u00";
        output += hex[c >> 4];
        output += hex[c & 15];
      }
      else
        output += ch;
    }
  }
  output += '"';
}

bool write_json(std::string &out, const KavParserVal &v, uint32_t depth)
{
  if (v.isBool())
  {
    out += v.asBool() ? "true" : "false";
    return true;
  }
  if (v.isInt())
  {
    char buf[24];
    const auto res = std::to_chars(buf, buf + sizeof(buf), v.asInt());
    out.append(buf, res.ptr);
    return true;
  }
  if (v.isString())
  {
    KavJsoner::writeJsonString(out, v.getString());
    return true;
  }
  // Nesting beyond the cap counts as a value that cannot be written.
  const bool can_nest = depth < KavParserVal::maxDepth;
  if (v.isArray() && can_nest)
  {
    out += '[';
    bool first = true;
    for (const auto &element : v.getArray())
    {
      if (!first)
        out += ',';
      first = false;
      if (!write_json(out, element, depth + 1))
        return false;
    }
    out += ']';
    return true;
  }
  if (v.isDict() && can_nest)
  {
    out += '{';
    bool first = true;
    for (const auto &[key, member] : v.getDict())
    {
      if (!first)
        out += ',';
      first = false;
      append_json_string(out, key);
      out += ':';
      if (!write_json(out, member, depth + 1))
        return false;
    }
    out += '}';
    return true;
  }
  kav_log_printf("Value type incompatible with JSON");
  return false;
}
} // namespace

bool KavJsoner::writeJson(std::string &output, const KavParserVal &value) { return write_json(output, value, 0); }

void KavJsoner::writeJsonString(std::string &output, const KavParserVal::Bytes &bytes)
{
  append_json_string(output, std::string_view(reinterpret_cast<const char *>(bytes.data()), bytes.size()));
}

bool KavJsoner::saveFile(const KavPath &path) const
{
  std::string text;
  if (!toJson(text))
    return false;
  return kav_write_file(path, text);
}
