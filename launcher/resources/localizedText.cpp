// Texts marked "@loc:" replaced by their localized form, into one buffer the caller reads.
// The buffer is capped; a text that would pass the cap is refused, not cut.
#include <launcher/localizedText.h>

#include <debug/tarsLog.h>
#include <ioSys/tarsMemStreams.h>
#include <localization/tarsLocalization.h>

#include <atomic>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

namespace
{
const char MARKER[] = "@loc:";
// sizeof counts the closing NUL too, so one is taken off: "@loc:" gives 5.
constexpr size_t MARKER_SIZE = sizeof(MARKER) - 1;

// Every localize_text_buffer call refills this one buffer, so a pointer from localized_text_data()
// holds only until the next call.
std::vector<char> localized_text_buffer;
std::atomic<size_t> text_limit{size_t(10) << 20};

// Appends until the cap; false once the cap would be passed.
bool append(const char *data, size_t n, size_t limit)
{
  // Testing n against the limit first keeps limit - n from wrapping below zero. With a limit of 10
  // and n of 4, the buffer may already hold up to 6 bytes.
  if (n > limit || localized_text_buffer.size() > limit - n)
    return false;
  localized_text_buffer.insert(localized_text_buffer.end(), data, data + n);
  return true;
}

// Returns null only when quote_safe is set and the text holds a quote; substitute then writes the
// bare key instead. An id of 0 takes the fake text, and a null text becomes empty, so the marker
// simply vanishes.
const char *replacement_of(const std::string &key, bool quote_safe)
{
  uint64_t id = get_localized_text_id(key.c_str());
  const char *text = id ? get_localized_text_by_id(id) : get_fake_localized_text(key.c_str());
  if (!text)
    text = "";
  if (quote_safe && strpbrk(text, "'\""))
    return nullptr;
  return text;
}

// False when the result would pass the cap.
bool substitute(const char *text, const char *end, bool quote_safe, size_t limit)
{
  // scan is the start of what is not yet written. For "a@loc:k@b" the loop writes "a", then the
  // text for key "k", and leaves scan at "b" for the final append.
  const char *scan = text;
  while (const char *marker = strstr(scan, MARKER))
  {
    // A marker with no closing '@' ends the loop, and the rest is copied with the marker still in
    // it.
    const char *close = strchr(marker + MARKER_SIZE, '@');
    if (!close)
      break;
    std::string key(marker + MARKER_SIZE, close);
    const char *replacement = replacement_of(key, quote_safe);
    if (!append(scan, size_t(marker - scan), limit))
      return false;
    if (!(replacement ? append(replacement, strlen(replacement), limit) : append(key.data(), key.size(), limit)))
      return false;
    // The scan goes on in the source, behind the closing '@', so markers inside a replacement are
    // not expanded.
    scan = close + 1;
  }
  return append(scan, size_t(end - scan), limit);
}
} // namespace

void localize_text_buffer(const char *text, size_t length, bool quote_safe)
{
  localized_text_buffer.clear();
  if (!text || length <= 1)
    return;
  // length counts the closing NUL, which strstr and strchr need but the result leaves out: "abc"
  // comes with length 4 and gives 3 bytes.
  const char *end = text + length - 1;
  // Read once, so a limit changed meanwhile cannot apply to half of a text.
  size_t limit = text_limit.load();
  if (!strstr(text, MARKER))
  {
    localized_text_buffer.assign(text, end);
    return;
  }
  if (!substitute(text, end, quote_safe, limit))
  {
    logdbg("Localized text over %llu bytes, left as it is", (unsigned long long)limit);
    // assign drops the part substitute had already written. The source text is copied whole,
    // without a check against the limit.
    localized_text_buffer.assign(text, end);
  }
}

std::unique_ptr<InPlaceMemLoadCB> localize_loaded_text(const MemGeneralLoadCB &stream, bool quote_safe)
{
  std::vector<char> text;
  if (stream.getSize() > 0 && stream.getData() && stream.getData()[0] != 0)
  {
    text.assign(stream.getData(), stream.getData() + stream.getSize());
    // Stream bytes need not end in a NUL, so one is added for the string searches;
    // localize_text_buffer takes it off again.
    text.push_back(0);
  }
  else
    text.push_back(0);
  localize_text_buffer(text.data(), text.size(), quote_safe);
  return std::make_unique<InPlaceMemLoadCB>(localized_text_data(), int(localized_text_size()));
}

const char *localized_text_data() { return localized_text_buffer.data(); }
size_t localized_text_size() { return localized_text_buffer.size(); }

size_t get_localized_text_limit() { return text_limit.load(); }
// Streams count their bytes in an int.
void set_localized_text_limit(size_t bytes) { text_limit.store(bytes < size_t(INT_MAX) ? bytes : size_t(INT_MAX)); }
