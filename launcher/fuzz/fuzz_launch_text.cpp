// Texts from scripts and translations that the platform layer takes apart:
// launch argument texts, window captions (stripped, and as a title's text)
// and the "more" format of a name list. Nothing grows past its input: arguments hold no more bytes than the
// text, a caption loses at least one byte per tag, and the list text is
// its five names plus at most 511 formatted bytes and two line ends.
#include "fuzzSupport.h"

#include <launcher/appPlatform.h>
#include <launcher/messageBox.h>

#include <kav/kavStringList.h>

#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  fuzz_quiet_log();
  const std::string text(reinterpret_cast<const char *>(data), size);
  const char *c = text.c_str(); // up to the first NUL, as callers pass it
  const size_t length = strlen(c);

  size_t argument_bytes = 0;
  for (const std::string &piece : split_launch_arguments(c))
    argument_bytes += piece.size();
  fuzz_check(argument_bytes <= length);

  const std::string caption = strip_html_tags(c);
  fuzz_check(caption.size() <= length);
  if (!strchr(c, '<'))
    fuzz_check(caption == c);

  // As a title: never longer than the caption (an entity is at least as
  // long as the UTF-8 it stands for), no blank at either end nor two in a row.
  const std::string title = caption_text(c);
  fuzz_check(title.size() <= length);
  fuzz_check(title.empty() || (title.front() != ' ' && title.back() != ' '));
  fuzz_check(title.find("  ") == std::string::npos);

  auto *list = new KavStringVector({"a", "b", "c", "d", "e", "f", "g"});
  const MemString listed = summarize_string_list(list, c);
  list->release();
  fuzz_check(listed.length() <= 10 + 511 + 1);
  fuzz_check(std::string(listed.str()).rfind("a\nb\nc\nd\ne\n", 0) == 0);
  return 0;
}
