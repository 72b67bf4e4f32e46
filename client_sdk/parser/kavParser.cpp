// KavParser: the shared driver of the text parsers (size checks, nesting count, the value arena).
// A text longer than 4 GiB is refused before anything is read.
#include <kav/kavFiles.h>
#include <kav/kavParser.h>

#include <limits>

bool KavParser::parse(std::string_view text)
{
  if (text.empty() || text.size() > std::numeric_limits<uint32_t>::max())
    return false;
  const auto *pos = reinterpret_cast<const uint8_t *>(text.data());
  uint32_t remaining = uint32_t(text.size());
  nesting = 0;
  arena.expect(text.size());
  return parseValue(pos, remaining, val);
}

bool KavParser::parse(const std::vector<uint8_t> &data)
{
  return parse(std::string_view(reinterpret_cast<const char *>(data.data()), data.size()));
}

bool KavParser::parseFile(const KavPath &path)
{
  std::vector<uint8_t> data;
  if (!kav_read_file(path, data))
    return false;
  return parse(data);
}
