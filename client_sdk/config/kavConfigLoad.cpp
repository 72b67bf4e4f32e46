// The text loads of KavConfig; the reading itself is kavConfigReader.cpp.
#include "kavConfigReader.h"

#include <kav/kavFiles.h>

#include <cstdint>
#include <vector>

bool KavConfig::readFileInto(const KavPath &path, bool empty_first)
{
  lastErrorText.clear();
  std::vector<uint8_t> bytes;
  // An unreadable file leaves the values as they were.
  if (!kav_read_file(path, bytes))
  {
    lastErrorText = "Couldn't read file " + path.str();
    return false;
  }
  // Cleared only once the bytes are in hand, which is what keeps the old values on a failed read.
  if (empty_first)
    topValues.clear();
  // The view borrows from bytes, which must live until the reader returns.
  const std::string_view text(reinterpret_cast<const char *>(bytes.data()), bytes.size());
  return kav_config_read_text(text, topValues, sectionMap, path.parent(), lastErrorText);
}

bool KavConfig::loadFile(const KavPath &path) { return readFileInto(path, true); }

bool KavConfig::loadFileWithDefines(const KavPath &path, const std::set<std::string> &defines)
{
  // The defines go in before the reading starts, hence the false below: emptying again would drop
  // them. If the file cannot be read, the earlier values are gone and only the defines remain.
  topValues.clear();
  for (const std::string &name : defines)
    add(name, "1");
  return readFileInto(path, false);
}

bool KavConfig::loadText(std::string_view text, const KavPath &folder, bool empty_first)
{
  lastErrorText.clear();
  if (empty_first)
    topValues.clear();
  return kav_config_read_text(text, topValues, sectionMap, folder, lastErrorText);
}

bool KavConfig::loadText(std::string_view text, bool empty_first) { return loadText(text, KavPath(), empty_first); }
