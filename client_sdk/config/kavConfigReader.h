#pragma once
// The byte-driven reader of KavConfig's text form (private to the area).
#include <kav/kavConfig.h>

#include <string>
#include <string_view>

// Reads `text` into `target` (headers open entries of `sections`),
// resolving includes against `folder`, confined to it. On failure `error`
// holds the text and the answer is false; what was stored before the error
// stays.
bool kav_config_read_text(std::string_view text, KavConfig::KeyMap &target, KavConfig::SectionMap &sections,
  const KavPath &folder, std::string &error);
