// Utf8String: the text methods of the utf8 module. The text is validated
// once, at construction, so the methods step through it by lead bytes.
#include <bindNuvelEx/utf8String.h>

#include "utf8CaseTable.h"

#include <bindNuvelEx/sqglueArgs.h>

#include <debug/tarsLog.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <unordered_map>

namespace bindnuvel
{

// Reads one character. On UTF8_OK the cursor moves past it and code_point is set; on any other
// status both are left untouched, which lets callers see where the bad sequence starts. An empty
// range counts as truncated.
int utf8_validate_next(const char **cursor, const char *end, uint32_t *code_point)
{
  const auto *p = reinterpret_cast<const unsigned char *>(*cursor);
  const auto *e = reinterpret_cast<const unsigned char *>(end);
  if (p >= e)
    return UTF8_TRUNCATED;
  unsigned char lead = p[0];
  int n;
  uint32_t cp;
  // The lead byte gives the length and the top bits of the value. 80 to BF are follower bytes and
  // cannot lead. C0, C1 and F5 to F7 pass here and are caught by the value checks after the loop.
  if (lead < 0x80)
    n = 1, cp = lead;
  else if (lead < 0xC0)
    return UTF8_BAD_LEAD;
  else if (lead < 0xE0)
    n = 2, cp = lead & 0x1Fu;
  else if (lead < 0xF0)
    n = 3, cp = lead & 0x0Fu;
  else if (lead < 0xF8)
    n = 4, cp = lead & 0x07u;
  else
    return UTF8_BAD_LEAD;
  for (int i = 1; i < n; ++i)
  {
    // The bound is tested before the byte is read, so a sequence cut short by the end never causes
    // a read past it.
    if (p + i >= e)
      return UTF8_TRUNCATED;
    if ((p[i] & 0xC0) != 0x80)
      return UTF8_BAD_FOLLOWER;
    // Each follower adds six bits. For E2 82 AC the value goes 0x2, 0x82, 0x20AC.
    cp = (cp << 6) | (p[i] & 0x3Fu);
  }
  // Checked before the overlong test, so a surrogate padded to four bytes, such as F0 8D A0 80 for
  // 0xD800, is reported as out of range.
  if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF)
    return UTF8_OUT_OF_RANGE;
  // Indexed by sequence length: the smallest value that needs that many bytes. C0 AF decodes to
  // 0x2F, which is below 0x80 and so should have been one byte.
  static constexpr uint32_t kShortest[5] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < kShortest[n])
    return UTF8_OVERLONG;
  *cursor += n;
  if (code_point)
    *code_point = cp;
  return UTF8_OK;
}

namespace
{
// Text known to be well-formed: the length of a character from its lead.
uint32_t step(const char *p)
{
  // The cast matters where char is signed: a lead of 0xC3 would be negative and pass for ASCII.
  // The pointer must stand on a lead byte, or the callers' loops lose their place.
  auto lead = static_cast<unsigned char>(*p);
  return lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
}

// n must be the length that step() gives for p; the bytes are not checked again.
uint32_t decode(const char *p, uint32_t n)
{
  auto b = [p](uint32_t i) { return uint32_t(static_cast<unsigned char>(p[i])); };
  switch (n)
  {
    case 1: return b(0);
    case 2: return (b(0) & 0x1F) << 6 | (b(1) & 0x3F);
    case 3: return (b(0) & 0x0F) << 12 | (b(1) & 0x3F) << 6 | (b(2) & 0x3F);
    default: return (b(0) & 0x07) << 18 | (b(1) & 0x3F) << 12 | (b(2) & 0x3F) << 6 | (b(3) & 0x3F);
  }
}

// The inverse of decode(). For 0x20AC it writes E0 | 2, 80 | 2 and 80 | 2C, which is E2 82 AC.
void append_code_point(MemString &out, uint32_t cp)
{
  char buf[4];
  int n;
  if (cp < 0x80)
    buf[0] = char(cp), n = 1;
  else if (cp < 0x800)
    buf[0] = char(0xC0 | cp >> 6), buf[1] = char(0x80 | (cp & 0x3F)), n = 2;
  else if (cp < 0x10000)
    buf[0] = char(0xE0 | cp >> 12), buf[1] = char(0x80 | (cp >> 6 & 0x3F)), buf[2] = char(0x80 | (cp & 0x3F)), n = 3;
  else
    buf[0] = char(0xF0 | cp >> 18), buf[1] = char(0x80 | (cp >> 12 & 0x3F)), buf[2] = char(0x80 | (cp >> 6 & 0x3F)),
    buf[3] = char(0x80 | (cp & 0x3F)), n = 4;
  out.append(buf, n);
}

// The length of the well-formed prefix; the whole text when it is well-formed.
size_t valid_prefix(std::string_view s)
{
  const char *p = s.data(), *end = s.data() + s.size();
  // The validator leaves p at the start of a bad sequence, so the distance covered is the length
  // of the good prefix.
  while (p < end && utf8_validate_next(&p, end, nullptr) == UTF8_OK)
    ;
  return size_t(p - s.data());
}

struct CaseTables
{
  std::unordered_map<uint32_t, uint32_t> upperToLower, lowerToUpper;
  std::once_flag built;
};
CaseTables &case_tables()
{
  static CaseTables tables;
  return tables;
}
} // namespace

Utf8String::Utf8String(std::string_view source)
{
  // Without a zero byte, find gives npos and substr keeps the whole text.
  source = source.substr(0, source.find('\0'));
  size_t keep = valid_prefix(source);
  if (keep)
    text.setStr(source.data(), int(keep));
}

void Utf8String::initCaseTables()
{
  CaseTables &t = case_tables();
  // The maps are filled once even when several threads ask together, and are only read afterwards,
  // so lookups need no lock.
  std::call_once(t.built, [&t] {
    const char *u = utf8_case_upper, *l = utf8_case_lower;
    const char *u_end = u + std::strlen(u), *l_end = l + std::strlen(l);
    uint32_t up = 0, low = 0;
    while (u < u_end && utf8_validate_next(&u, u_end, &up) == UTF8_OK &&
           utf8_validate_next(&l, l_end, &low) == UTF8_OK)
    {
      // Assignment lets a later pair replace an earlier one with the same key, which is how
      // capital sigma ends up lowered to final sigma.
      t.upperToLower[up] = low;
      t.lowerToUpper[low] = up;
    }
  });
}

int Utf8String::charCount() const
{
  int n = 0;
  for (const char *p = text.str(), *end = p + text.length(); p < end; p += step(p))
    ++n;
  return n;
}

// Replaces the result buffer, so a view returned by an earlier call on this object is no longer
// valid. The empty view returned lets a caller with nothing to add return it directly.
std::string_view Utf8String::freshResult(uint32_t reserve_bytes)
{
  result = MemString(text.getAllocator());
  if (reserve_bytes)
    result.reserve(reserve_bytes + 1, false);
  return {};
}

std::string_view Utf8String::convertCase(bool upper)
{
  initCaseTables();
  const auto &map = upper ? case_tables().lowerToUpper : case_tables().upperToLower;
  freshResult(text.length());
  for (const char *p = text.str(), *end = p + text.length(); p < end;)
  {
    uint32_t n = step(p);
    uint32_t cp = decode(p, n);
    if (cp < 128)
    {
      if (upper ? (cp >= 'a' && cp <= 'z') : (cp >= 'A' && cp <= 'Z'))
        cp ^= 0x20;
    }
    else if (auto it = map.find(cp); it != map.end())
      cp = it->second;
    append_code_point(result, cp);
    p += n;
  }
  return {result.str(), result.length()};
}

std::string_view Utf8String::strtr(std::string_view from, std::string_view to)
{
  // Both are stepped by their lead bytes below, so both must be whole.
  if (valid_prefix(from) != from.size())
    throw std::invalid_argument("utf8.strtr: 'from' is not valid UTF-8");
  if (valid_prefix(to) != to.size())
    throw std::invalid_argument("utf8.strtr: 'to' is not valid UTF-8");
  // The buffer is reset after both checks, so a refused call leaves the earlier result intact.
  freshResult(text.length());
  const char *from_end = from.data() + from.size(), *to_end = to.data() + to.size();
  for (const char *p = text.str(), *end = p + text.length(); p < end;)
  {
    uint32_t n = step(p);
    const char *out = p;
    uint32_t out_n = n;
    // t moves in step with f, one character each, so at a match it stands at the same position in
    // `to`. Once `to` runs out, t stays at its end.
    const char *f = from.data(), *t = to.data();
    for (; f < from_end; f += step(f))
    {
      uint32_t fn = step(f);
      // Comparing the lengths first keeps memcmp within both characters.
      if (fn == n && std::memcmp(f, p, n) == 0)
      {
        // A null out marks a matched character with no counterpart, which is dropped. The break
        // makes the first position of a repeated character win.
        out = t < to_end ? t : nullptr;
        out_n = t < to_end ? step(t) : 0;
        break;
      }
      if (t < to_end)
        t += step(t);
    }
    if (out)
      result.append(out, int(out_n));
    p += n;
  }
  return {result.str(), result.length()};
}

std::string_view Utf8String::slice(int from_arg, int to_arg, bool has_to)
{
  // 64 bits, so that INT_MIN plus the count and the doubling below cannot overflow.
  const int64_t n = charCount();
  int64_t from = from_arg, to = has_to ? to_arg : n;
  if (from < 0)
    from += n;
  if (has_to && to < 0)
    to += n;
  // `to` needs no clamping: if still negative it makes the span negative, and past the end the
  // loop stops at the text's end.
  if (from < 0)
    from = 0;
  // A guess of two bytes per character for the reservation, capped at the text's length: slice(1,
  // 3) asks for at most 4. A span of zero or less means an empty slice.
  int64_t span = 2 * (to - from);
  freshResult(span > 0 ? uint32_t(std::min<int64_t>(span, text.length())) : 0);
  if (span <= 0)
    return {};
  int64_t i = 0;
  for (const char *p = text.str(), *end = p + text.length(); p < end && i < to; ++i)
  {
    uint32_t len = step(p);
    if (i >= from)
      result.append(p, int(len));
    p += len;
  }
  return {result.str(), result.length()};
}

int Utf8String::indexof(std::string_view substring, int start) const
{
  if (start < 0 || substring.empty())
    return -1;
  const char *p = text.str(), *end = p + text.length();
  int i = 0;
  // A start beyond the text leaves p at the end, so the search loop does not run and the answer is
  // -1.
  for (; i < start && p < end; ++i)
    p += step(p);
  for (; p < end; p += step(p), ++i)
  {
    size_t room = size_t(end - p);
    // The match must also end on a character boundary. CE is found at the start of alpha, CE B1,
    // but the next byte is a follower, so it is rejected. When the match reaches the end of the
    // text, that byte is not read.
    if (substring.size() <= room && std::memcmp(p, substring.data(), substring.size()) == 0 &&
        (substring.size() == room || (static_cast<unsigned char>(p[substring.size()]) & 0xC0) != 0x80))
      return i;
  }
  return -1;
}

std::string_view Utf8String::slice(SQVM *vm)
{
  SQInteger top = sq_gettop(vm);
  // Slot 1 holds `this`, so the arguments are slots 2 and 3, and a top below 2 means none were
  // given.
  const char *problem = nullptr;
  if (top < 2)
    problem = "utf8.slice: expected one or 2 params";
  else if (sq_gettype(vm, 2) != OT_INTEGER)
    problem = "utf8.slice: expected integer as first param";
  else if (top > 2 && sq_gettype(vm, 3) != OT_INTEGER)
    problem = "utf8.slice: expected integer as second param";
  if (problem)
  {
    logerr("%s", problem);
    return freshResult(0);
  }
  SQInteger from = 0, to = 0;
  sq_getinteger(vm, 2, &from);
  if (top > 2)
    sq_getinteger(vm, 3, &to);
  // The low 32 bits are kept, so 0x100000001 becomes 1. A missing `to` is passed as 0 and ignored
  // through the last argument.
  return slice(int(int32_t(uint32_t(from))), int(int32_t(uint32_t(to))), top > 2);
}

int Utf8String::indexof(SQVM *vm) const
{
  SQInteger top = sq_gettop(vm);
  // The count is tested before the types, so a slot is looked at only when it exists.
  if (top < 2 || sq_gettype(vm, 2) != OT_STRING || (top > 2 && sq_gettype(vm, 3) != OT_INTEGER))
  {
    logerr("utf8.indexof expected params: (substring [, startIndex])");
    return -1;
  }
  const SQChar *s = nullptr;
  SQInteger len = 0;
  sq_getstringandsize(vm, 2, &s, &len);
  SQInteger start = 0;
  if (top > 2)
    sq_getinteger(vm, 3, &start);
  return indexof(std::string_view(s, size_t(len)), int(int32_t(uint32_t(start))));
}

} // namespace bindnuvel
