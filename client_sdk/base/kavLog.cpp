// The SDK log: kav_log_printf, its sinks and the raw and masked dumps.
// Its lock is built on first use and never destroyed, so static destructors can still log.
#include <kav/kavLog.h>
#include <kav/kavSync.h>

#include <util/tarsCLocale.h>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

namespace
{
// Built on first use and never destroyed, so static destructors can still log.
KavMutex &log_lock()
{
  alignas(KavMutex) static unsigned char storage[sizeof(KavMutex)];
  static KavMutex *lock = new (storage) KavMutex;
  return *lock;
}

// Guarded by log_lock().
struct SinkSlot
{
  KavLogSink sink = nullptr;
  bool newline = true;
};
SinkSlot app_slot;
SinkSlot second_slot;

// Dumps are cut at this many output characters and delivered in pieces of
// at most this size.
constexpr uint32_t DUMP_LIMIT = 1024;

// Output of the raw and masked dumps: a fixed buffer passed to both sinks
// whenever it is full, then ended by one call per sink with "\n" or "".
class DumpBuffer
{
public:
  void put(char c)
  {
    text[fill++] = c;
    if (fill == DUMP_LIMIT)
      flush();
  }
  bool fits(size_t n) const { return fill + n <= DUMP_LIMIT - 1; }
  void flush()
  {
    text[fill] = 0;
    for (const SinkSlot *slot : {&app_slot, &second_slot})
      if (slot->sink)
        slot->sink(text);
    fill = 0;
  }
  void finish()
  {
    text[fill + 1] = 0;
    for (const SinkSlot *slot : {&app_slot, &second_slot})
      if (slot->sink)
      {
        text[fill] = slot->newline ? '\n' : 0;
        slot->sink(text);
      }
  }

private:
  char text[DUMP_LIMIT + 4] = {};
  uint32_t fill = 0;
};

bool is_json_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

struct KeyMatch
{
  uint32_t valueBegin;
  // Index of the closing quote, or the input length when there is none.
  uint32_t valueEnd;
};

// Matches "key" : " at `at` (JSON blanks allowed around the colon) and finds
// the end of the string value behind it; an escaped quote does not end it.
bool match_key(const char *in, uint32_t length, uint32_t at, const char *key, KeyMatch &m)
{
  if (!key)
    return false;
  const size_t key_len = strlen(key);
  size_t p = size_t(at) + 1;
  if (key_len > length - p || memcmp(in + p, key, key_len) != 0)
    return false;
  p += key_len;
  if (p >= length || in[p] != '"')
    return false;
  p++;
  while (p < length && is_json_blank(in[p]))
    p++;
  if (p >= length || in[p] != ':')
    return false;
  p++;
  while (p < length && is_json_blank(in[p]))
    p++;
  if (p >= length || in[p] != '"')
    return false;
  p++;
  m.valueBegin = uint32_t(p);
  while (p < length && in[p] != '"')
    p += (in[p] == '\\' && p + 1 < length) ? 2 : 1;
  m.valueEnd = uint32_t(p < length ? p : length);
  return true;
}

std::string byte_count_text(const char *key, uint32_t bytes)
{
  char digits[16];
  auto res = std::to_chars(digits, digits + sizeof(digits), bytes);
  std::string text;
  text.reserve(strlen(key) + 16);
  text += '"';
  text += key;
  text += "\":[";
  text.append(digits, res.ptr);
  text += " bytes]";
  return text;
}
} // namespace

void kav_log_vprintf(const char *format, va_list args)
{
  if (!format)
    return;
  std::string line;
  {
    CLocaleScope c_locale;
    va_list measure;
    va_copy(measure, args);
    int n = vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    if (n <= 0)
      return;
    line.resize(size_t(n));
    vsnprintf(line.data(), size_t(n) + 1, format, args);
  }
  std::lock_guard<KavMutex> guard(log_lock());
  kav_log_emit(line.c_str());
}

void kav_log_printf(const char *format, ...)
{
  va_list args;
  va_start(args, format);
  kav_log_vprintf(format, args);
  va_end(args);
}

void kav_log_emit(const char *line)
{
  if (!line || !*line)
    return;
  std::lock_guard<KavMutex> guard(log_lock());
  for (const SinkSlot *slot : {&app_slot, &second_slot})
    if (slot->sink)
    {
      slot->sink(line);
      if (slot->newline)
        slot->sink("\n");
    }
}

void kav_log_raw(const void *data, uint32_t length)
{
  if (!data || length == 0)
    return;
  const char *in = static_cast<const char *>(data);
  const uint32_t n = length < DUMP_LIMIT ? length : DUMP_LIMIT;
  std::lock_guard<KavMutex> guard(log_lock());
  DumpBuffer out;
  for (uint32_t i = 0; i < n; i++)
  {
    char c = in[i];
    if (c != '\n' && static_cast<signed char>(c) < 32)
      c = ' ';
    out.put(c);
  }
  out.finish();
}

void kav_log_json_masked(const void *data, uint32_t length, const KavLogMaskRule *rules, uint32_t rule_count)
{
  if (!data || length == 0)
    return;
  if (!rules || rule_count == 0)
  {
    kav_log_raw(data, length);
    return;
  }
  const char *in = static_cast<const char *>(data);
  std::lock_guard<KavMutex> guard(log_lock());
  DumpBuffer out;
  // Input indices [maskBegin, maskEnd) print as '*'.
  uint32_t mask_begin = 0, mask_end = 0;
  uint32_t emitted = 0;
  uint32_t i = 0;
  while (i < length && emitted < DUMP_LIMIT)
  {
    // The shortest pattern ("k":") plus one value byte must fit.
    if (in[i] == '"' && uint64_t(i) + 5 < length)
    {
      bool replaced = false;
      for (uint32_t r = 0; r < rule_count; r++)
      {
        KeyMatch m;
        if (!match_key(in, length, i, rules[r].key, m))
          continue;
        const uint32_t value_len = m.valueEnd - m.valueBegin;
        if (rules[r].divisor < 2)
        {
          const std::string text = byte_count_text(rules[r].key, value_len);
          if (!out.fits(text.size()))
            out.flush();
          for (char c : text)
            out.put(c);
          emitted += uint32_t(text.size());
          i = m.valueEnd < length ? m.valueEnd + 1 : length;
          replaced = true;
        }
        else
        {
          mask_begin = m.valueBegin + value_len % 2 + value_len / uint32_t(rules[r].divisor);
          mask_end = m.valueEnd;
        }
        break;
      }
      if (replaced)
        continue;
    }
    char c = in[i];
    if (i >= mask_begin && i < mask_end)
      c = '*';
    else if (static_cast<signed char>(c) < 33)
      c = ' ';
    out.put(c);
    emitted++;
    i++;
  }
  out.finish();
}

KavLogSink kav_log_set_app_sink(KavLogSink sink)
{
  std::lock_guard<KavMutex> guard(log_lock());
  KavLogSink prev = app_slot.sink;
  app_slot.sink = sink;
  return prev;
}

KavLogSink kav_log_set_sink(KavLogSink sink)
{
  std::lock_guard<KavMutex> guard(log_lock());
  KavLogSink prev = second_slot.sink;
  second_slot.sink = sink;
  return prev;
}

bool kav_log_set_app_sink_newline(bool on)
{
  std::lock_guard<KavMutex> guard(log_lock());
  bool prev = app_slot.newline;
  app_slot.newline = on;
  return prev;
}
