// MemString: the growable zero-terminated string on an engine allocator.
// Lengths are 32-bit and a longer text is fatal, so callers bound outside data before it gets here.
#include <util/tarsMemString.h>
#include <util/tarsStrCase.h>
#include <util/tarsCLocale.h>
#include <debug/tarsFatal.h>

#include <cstdio>
#include <cstring>

namespace
{
constexpr uint32_t MIN_BUFFER = 16;
constexpr uint32_t SMALL_LIMIT = 4095; // doubling up to here, then by half

// Refuses UINT32_MAX itself as well, so a checked length can still take one more for the
// terminator without wrapping.
uint32_t checked_count(uint64_t n)
{
  if (n >= UINT32_MAX)
    TARS_FATAL("MemString: %llu bytes do not fit a string", (unsigned long long)n);
  return uint32_t(n);
}
} // namespace

MemString::MemString(IMemAlloc *a) : allocator(a ? a : string_allocator) {}

MemString::MemString(const char *text, IMemAlloc *a) : MemString(a) { setStr(text); }

MemString::MemString(const char *text, int len, IMemAlloc *a) : MemString(a) { setStr(text, len); }

// A copy allocates from string_allocator, whatever the source uses; a move takes the source's
// allocator along with its buffer.
MemString::MemString(const MemString &other) : MemString(string_allocator)
{
  if (other.count)
    setStr(other.str(), int(other.length()));
}

MemString::MemString(MemString &&other) noexcept :
  data(other.data), allocator(other.allocator), count(other.count), capacity(other.capacity)
{
  other.data = nullptr;
  other.count = other.capacity = 0;
}

MemString &MemString::operator=(const MemString &other)
{
  if (this != &other)
  {
    if (other.count)
      setStr(other.str(), int(other.length()));
    else
      clear();
  }
  return *this;
}

MemString &MemString::operator=(MemString &&other) noexcept
{
  if (this == &other)
    return *this;
  // A buffer has to go back to the allocator it came from, so between two different ones the text
  // is copied.
  if (allocator != other.allocator)
    return *this = static_cast<const MemString &>(other);
  if (data)
    allocator->free(data);
  data = other.data;
  count = other.count;
  capacity = other.capacity;
  other.data = nullptr;
  other.count = other.capacity = 0;
  return *this;
}

MemString &MemString::operator=(const char *text)
{
  setStr(text);
  return *this;
}

MemString::~MemString()
{
  if (data)
    allocator->free(data);
}

// The size to grow to when little more is needed, from count, which includes the terminator: 100
// gives 200, 4096 gives 4096 + 2048 = 6144, an unused string 16.
uint32_t MemString::growthBase() const
{
  if (count == 0)
    return MIN_BUFFER;
  if (count <= SMALL_LIMIT)
    return count * 2;
  return checked_count(uint64_t(count) + (uint64_t(count) + 1) / 2);
}

void MemString::growFor(uint32_t need)
{
  if (need > count && need > capacity)
  {
    uint32_t base = growthBase();
    reserve(need > base ? need : base, true);
  }
}

// Uses realloc when allowed and there is text to carry over, else tries to stretch the block in
// place for sizes above 4095, else copies into a new block. The size never drops below count or
// 16.
void MemString::reserve(uint32_t n, bool use_realloc)
{
  if (n < count)
    n = count;
  if (n < MIN_BUFFER)
    n = MIN_BUFFER;
  if (data && use_realloc && hasText())
    data = static_cast<char *>(allocator->realloc(data, n));
  else if (!(data && n > SMALL_LIMIT && allocator->resizeInplace(data, n)))
  {
    char *p = static_cast<char *>(allocator->alloc(n));
    if (count)
      memcpy(p, data, count);
    if (data)
      allocator->free(data);
    data = p;
  }
  capacity = n;
}

void MemString::setStr(const char *text, int len)
{
  if (!text)
  {
    clear();
    return;
  }
  uint32_t n = checked_count(len < 0 ? strlen(text) : size_t(len));
  // A text that lies inside this string needs no more than count bytes, so the buffer stays where
  // it is and text stays valid.
  growFor(n + 1);
  memmove(data, text, n); // text may be a part of this string
  data[n] = 0;
  count = n + 1;
}

void MemString::clear()
{
  count = 0;
  if (data)
    data[0] = 0;
}

// Makes room for n bytes and returns where they start; the caller has to fill them. A pos outside
// the text means the end. In "abcd" with pos at 'b' and n 2, four bytes move from index 1 to 3,
// and count goes from 5 to 7.
char *MemString::openGap(char *pos, uint32_t n)
{
  if (count == 0)
  {
    growFor(1);
    data[0] = 0;
    count = 1;
    pos = data;
  }
  // Kept as an offset, because growing may move the buffer and leave pos dangling.
  uint32_t at = pos && pos >= data && pos < data + count ? uint32_t(pos - data) : count - 1;
  if (n == 0)
    return data + at;
  growFor(checked_count(uint64_t(count) + n));
  memmove(data + at + n, data + at, count - at);
  count += n;
  return data + at;
}

// Returns the index where the text went in. A negative pos or one past the end appends, a null src
// inserts n spaces, and n of zero or less changes nothing.
int MemString::insert(int pos, const char *src, int n)
{
  bool text = hasText();
  int len = text ? int(length()) : 0;
  int at = pos < 0 || pos > len ? len : pos;
  if (n <= 0)
    return at;
  if (src && data && src >= data && src < data + capacity)
  {
    // The buffer may move while it grows: insert from a copy.
    MemString copy(src, n, allocator);
    return insert(pos, copy.data, n);
  }
  char *dst;
  if (!text)
  {
    uint32_t need = checked_count(uint64_t(n) + 1);
    growFor(need);
    dst = data;
    data[n] = 0;
    count = need;
    at = 0;
  }
  else
    dst = openGap(data + at, uint32_t(n));
  if (src)
    memcpy(dst, src, size_t(n));
  else
    memset(dst, ' ', size_t(n));
  return at;
}

int MemString::append(const char *src, int n) { return insert(-1, src, n); }

void MemString::appendString(const MemString &other)
{
  if (other.hasText())
    append(other.data, int(other.length()));
}

// Matches are taken left to right without overlap, and inserted text is not searched again: "aaa"
// with "aa" to "b" gives "ba". The result grows in a separate string, so pending and p stay valid,
// and without a match nothing is written.
MemString &MemString::replace(const char *from, const char *to)
{
  if (!*from || !hasText())
    return *this;
  size_t from_len = strlen(from), to_len = strlen(to);
  const char *end = data + length();
  const char *pending = data;
  MemString result(allocator);
  bool replaced = false;
  for (const char *p = data; size_t(end - p) >= from_len;)
  {
    if (memcmp(p, from, from_len) != 0)
    {
      p++;
      continue;
    }
    result.append(pending, int(p - pending));
    result.append(to, int(to_len));
    p += from_len;
    pending = p;
    replaced = true;
  }
  if (!replaced)
    return *this;
  result.append(pending, int(end - pending));
  if (result.hasText())
    setStr(result.data, int(result.length()));
  else
    clear();
  return *this;
}

MemString &MemString::toLower()
{
  if (count)
    str_lower(data);
  return *this;
}

MemString &MemString::toUpper()
{
  if (count)
    str_upper(data);
  return *this;
}

// Gives back what a generous size hint left over: a hint of 1000 and a text of 20 characters end
// with a capacity of 21, a text of 5 with 16. From 4095 characters on, shrinking in place is tried
// first.
void MemString::shrinkAfterFormat(uint32_t len)
{
  if (count >= capacity)
    return;
  if (len >= SMALL_LIMIT && allocator->resizeInplace(data, len + 1))
  {
    capacity = len + 1;
    return;
  }
  uint32_t n = len + 1 > MIN_BUFFER ? len + 1 : MIN_BUFFER;
  if (n == capacity)
    return;
  data = static_cast<char *>(allocator->realloc(data, n));
  capacity = n;
}

int MemString::vprintf(int size_hint, const char *format, va_list args)
{
  // Numbers never follow the process locale, which the UI sets from the user's language.
  CLocaleScope c_locale;
  uint32_t hint = size_hint > 0 ? uint32_t(size_hint) : 0;
  // With no hint and no buffer, data stays null and capacity 0, which vsnprintf accepts: it just
  // returns the length, and the second pass writes the text.
  growFor(hint);
  count = hint;
  va_list copy;
  va_copy(copy, args);
  int len = vsnprintf(data, capacity, format, copy);
  va_end(copy);
  // A length equal to the capacity is also too long, since the terminator needs a byte.
  if (len >= 0 && uint32_t(len) >= capacity)
  {
    growFor(uint32_t(len) + 1);
    count = uint32_t(len) + 1;
    va_copy(copy, args);
    len = vsnprintf(data, capacity, format, copy);
    va_end(copy);
  }
  if (len < 0)
  {
    clear();
    return len;
  }
  count = uint32_t(len) + 1;
  shrinkAfterFormat(uint32_t(len));
  return len;
}

// Formats into a temporary first, so args may point into this string. An empty or failed format
// leaves the string as it was.
int MemString::vinsertf(int pos, int size_hint, const char *format, va_list args)
{
  MemString text(allocator);
  int len = text.vprintf(size_hint, format, args);
  if (len > 0)
    insert(pos, text.data, len);
  return len;
}

int MemString::vaprintf(int size_hint, const char *format, va_list args)
{
  return vinsertf(-1, size_hint, format, args);
}

// A negative arg_count means args stands for a va_list. Otherwise the length is measured first, so
// one growth is enough and size_hint goes unused.
int MemString::printf(int size_hint, const char *format, const SafeArg *args, int arg_count)
{
  if (arg_count < 0)
    return vprintf(size_hint, format, *SafeArg::to_va_list(args));
  int len = safe_format_length(format, args, arg_count);
  uint32_t need = checked_count(uint64_t(len) + 1);
  growFor(need);
  count = need;
  return safe_snprintf(data, int(need), format, args, arg_count);
}

int MemString::aprintf(int size_hint, const char *format, const SafeArg *args, int arg_count)
{
  if (arg_count < 0)
    return vaprintf(size_hint, format, *SafeArg::to_va_list(args));
  uint32_t old_len = hasText() ? length() : 0;
  int len = safe_format_length(format, args, arg_count);
  uint32_t need = checked_count(uint64_t(old_len) + uint64_t(len) + 1);
  growFor(need);
  count = need;
  return safe_snprintf(data + old_len, len + 1, format, args, arg_count);
}

int MemString::insertf(int pos, int size_hint, const char *format, const SafeArg *args, int arg_count)
{
  if (arg_count < 0)
    return vinsertf(pos, size_hint, format, *SafeArg::to_va_list(args));
  int len = safe_format_length(format, args, arg_count);
  char *text = static_cast<char *>(string_allocator->alloc(checked_count(uint64_t(len) + 1)));
  int written = safe_snprintf(text, len + 1, format, args, arg_count);
  insert(pos, text, written);
  string_allocator->free(text);
  return written;
}

const char *MemString::find(const char *substring, const char *start) const
{
  return strstr(start ? start : str(), substring);
}

// A forward search includes start and finds nothing when start is outside the text. A backward one
// looks only before start, and takes a null or outside start as the end: in "a/b/c" from index 3
// it returns index 1.
const char *MemString::findChar(char c, const char *start, bool forward) const
{
  if (!hasText())
    return nullptr;
  const char *end = data + length();
  if (forward)
  {
    const char *from = start ? start : data;
    if (from < data || from >= end)
      return nullptr;
    return static_cast<const char *>(memchr(from, c, size_t(end - from)));
  }
  const char *from = start && start >= data && start < end ? start : end;
  for (size_t i = size_t(from - data); i-- > 0;)
    if (data[i] == c)
      return data + i;
  return nullptr;
}

bool MemString::startsWith(const char *prefix) const { return strncmp(str(), prefix, strlen(prefix)) == 0; }

bool MemString::endsWith(const char *suffix) const
{
  size_t n = strlen(suffix), len = length();
  // The length check comes first, or a longer suffix would start the compare before the text.
  return n <= len && strcmp(str() + len - n, suffix) == 0;
}
