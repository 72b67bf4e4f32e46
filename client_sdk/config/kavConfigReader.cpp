// The INI-like text reader behind KavConfig: a small state machine over the bytes.
// The state numbers appear in its error texts, so keep them stable.
#include "kavConfigReader.h"

#include <kav/kavFiles.h>
#include <kav/kavLog.h>
#include <kav/kavStrings.h>
#include <osApiWrappers/tarsFilePath.h>

#include <cstdint>
#include <vector>

namespace
{
// The state numbers appear in error texts.
enum State : int
{
  DIRECTIVE = 0,
  BETWEEN = 1,
  KEY = 2,
  AFTER_KEY = 3,
  AFTER_EQUALS = 4,
  VALUE = 5,
  AFTER_BRACKET = 6,
  SECTION_NAME = 7,
};

enum Conditional
{
  NONE_OPEN,
  TAKING,  // inside the branch being taken
  WAITING, // skipping, no branch taken yet
  DONE,    // a branch was taken: skip up to "#endif"
};

bool is_space(unsigned char c) { return c == 0 || c == '\t' || c == '\n' || c == '\r' || c == ' '; }
bool is_config_alnum(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }
bool is_key_byte(unsigned char c) { return is_config_alnum(c) || c == ',' || c == '-' || c == '_'; }
bool is_section_byte(unsigned char c) { return is_config_alnum(c) || c == '-' || c == '.' || c == '_'; }
bool is_line_end(unsigned char c) { return c == '\n' || c == '\r'; }

std::string unexpected_character(char c, int state)
{
  std::string text = "Unexpected character ";
  text += c;
  text += " in state ";
  text += char('0' + state);
  return text;
}

// What one read (a file's text, or a section body) shares with the reads it
// starts.
struct ReadScope
{
  std::string_view text;
  KavConfig::SectionMap &sections;
  const KavPath &folder;
  std::string &error;
  int depth;
  // Includes read so far in the whole load, shared by every nested read.
  int &includes;
};

bool kav_config_read_scope(ReadScope &scope, KavConfig::KeyMap &target);

class EntryReader
{
public:
  EntryReader(ReadScope &scope, KavConfig::KeyMap &target, bool body) : s(scope), target(target), body(body) {}

  // From `pos` to the end of the text, or (in a section body) to the '['
  // that starts the next header, where `pos` is left.
  bool read(size_t &pos);

private:
  bool step(size_t &pos);
  bool finish(size_t pos);
  bool directive(std::string_view line);
  bool include(std::string_view name);
  void store(std::string_view value)
  {
    if (!skipping())
      target[key].emplace(kav_trim_view(value.data(), value.size()));
  }
  bool skipping() const { return cond == WAITING || cond == DONE; }
  bool fail(std::string text)
  {
    s.error = std::move(text);
    return false;
  }

  ReadScope &s;
  KavConfig::KeyMap &target;
  const bool body;
  int state = BETWEEN;
  Conditional cond = NONE_OPEN;
  size_t mark = 0; // start of the directive line, key, value or name
  std::string key;
  std::string name;
  bool nameEnded = false;
};

bool EntryReader::read(size_t &pos)
{
  while (pos < s.text.size())
  {
    // Sections do not nest: any header ends a body, except on a comment line.
    if (body && s.text[pos] == '[' && state != DIRECTIVE)
      break;
    if (!step(pos))
      return false;
  }
  return finish(pos);
}

bool EntryReader::step(size_t &pos)
{
  const unsigned char c = s.text[pos];
  switch (state)
  {
  case BETWEEN:
    if (is_space(c))
      break;
    if (c == '#' || c == ';')
      state = DIRECTIVE;
    else if (c == '[')
      state = AFTER_BRACKET;
    else if (is_key_byte(c))
      state = KEY;
    else
      return fail(unexpected_character(char(c), state));
    mark = pos;
    break;
  case DIRECTIVE:
    if (is_line_end(c))
    {
      if (!directive(s.text.substr(mark, pos - mark)))
        return false;
      state = BETWEEN;
    }
    break;
  case KEY:
    if (is_key_byte(c))
      break;
    if (!is_space(c) && c != '=')
      return fail(unexpected_character(char(c), state));
    key = s.text.substr(mark, pos - mark);
    state = c == '=' ? AFTER_EQUALS : AFTER_KEY;
    break;
  case AFTER_KEY:
    if (c == '=')
      state = AFTER_EQUALS;
    else if (!is_space(c))
      return fail(unexpected_character(char(c), state));
    break;
  case AFTER_EQUALS:
    if (!is_space(c))
    {
      mark = pos;
      state = VALUE;
    }
    break;
  case VALUE:
    if (is_line_end(c))
    {
      store(s.text.substr(mark, pos - mark));
      key.clear();
      state = BETWEEN;
    }
    break;
  case AFTER_BRACKET:
    if (is_space(c))
      break;
    if (!is_section_byte(c))
      return fail(unexpected_character(char(c), state));
    mark = pos;
    nameEnded = false;
    state = SECTION_NAME;
    break;
  case SECTION_NAME:
    if (is_section_byte(c) && !nameEnded)
      break;
    if (is_space(c))
    {
      if (!nameEnded)
        name = s.text.substr(mark, pos - mark);
      nameEnded = true;
      break;
    }
    if (c != ']')
      return fail(unexpected_character(char(c), state));
    if (!nameEnded)
      name = s.text.substr(mark, pos - mark);
    {
      // A repeated header extends the same section.
      KavConfig::KeyMap &section = s.sections[name];
      EntryReader bodyReader(s, section, true);
      pos++;
      if (!bodyReader.read(pos))
        return false;
    }
    state = BETWEEN;
    return true; // `pos` is already at the byte after the body
  }
  pos++;
  return true;
}

bool EntryReader::finish(size_t pos)
{
  switch (state)
  {
  case DIRECTIVE:
    if (!directive(s.text.substr(mark, pos - mark)))
      return false;
    break;
  case AFTER_EQUALS:
    store({});
    break;
  case VALUE:
    store(s.text.substr(mark, pos - mark));
    break;
  case BETWEEN:
    break;
  default:
    return fail("Unexpected EOF in state " + std::string(1, char('0' + state)));
  }
  if (cond != NONE_OPEN)
    return fail("Closing #endif lost");
  return true;
}

bool EntryReader::directive(std::string_view line)
{
  // Words end at each blank or tab, so "#ifdef  X" tests the empty word;
  // only the first two words matter.
  const size_t first_end = line.find_first_of(" \t");
  const std::string_view word = line.substr(0, first_end);
  const bool has_arg = first_end != std::string_view::npos;
  std::string_view arg;
  if (has_arg)
  {
    arg = line.substr(first_end + 1);
    arg = arg.substr(0, arg.find_first_of(" \t"));
  }
  const bool exists = target.find(arg) != target.end();

  if (word == "#else" || word == "#endif")
  {
    if (cond == NONE_OPEN)
      return fail("Unexpected " + std::string(word));
    if (word == "#endif")
      cond = NONE_OPEN;
    else
      cond = cond == WAITING ? TAKING : DONE;
    return true;
  }
  // The rest need their argument; without one the line is a comment.
  if (!has_arg)
    return true;
  if (word == "#include")
    return skipping() || include(arg);
  if (word == "#undef")
  {
    if (!skipping())
      target.erase(std::string(arg));
  }
  else if (word == "#ifdef" || word == "#ifndef")
  {
    if (cond != NONE_OPEN)
      return fail("Unexpected " + std::string(word) + " before closing #endif");
    cond = exists == (word == "#ifdef") ? TAKING : WAITING;
  }
  else if (word == "#elif")
  {
    if (cond == NONE_OPEN)
      return fail("Unexpected #elif");
    if (cond == WAITING)
      cond = exists ? TAKING : WAITING;
    else
      cond = DONE;
  }
  return true;
}

bool EntryReader::include(std::string_view name)
{
  if (name.size() >= 2 && (name.front() == '"' || name.front() == '\'') && name.back() == name.front())
    name = name.substr(1, name.size() - 2);
  if (name.empty())
    return fail("Empty file name to include");
  // The name stays inside the including file's folder; one that leaves it
  // is skipped, and the rest of the file still loads.
  const std::string folder = s.folder.str().empty() ? std::string(".") : s.folder.str();
  char joined[4096];
  if (!join_confined_path(joined, sizeof(joined), folder.c_str(), name.data(), name.size()))
  {
    kav_log_printf("Couldn't include config file %.*s: the name leaves the folder %s", int(name.size()), name.data(),
      folder.c_str());
    return true;
  }
  // Small files including each other many times would grow without end.
  if (++s.includes > KavConfig::MAX_INCLUDES)
    return fail("More than " + std::to_string(KavConfig::MAX_INCLUDES) + " includes in one load");
  const KavPath path(joined);
  std::string nested_error;
  // A file that includes itself, directly or through others, ends here.
  if (s.depth >= KavConfig::MAX_INCLUDE_DEPTH)
    nested_error = "Includes nested deeper than " + std::to_string(KavConfig::MAX_INCLUDE_DEPTH) + " files";
  else
  {
    std::vector<uint8_t> bytes;
    if (!kav_read_file(path, bytes))
      return fail("Couldn't include config file " + path.str());
    const std::string_view text(reinterpret_cast<const char *>(bytes.data()), bytes.size());
    ReadScope nested{text, s.sections, path.parent(), nested_error, s.depth + 1, s.includes};
    if (kav_config_read_scope(nested, target))
      return true;
  }
  return fail("Couldn't parse included config file " + path.str() + ": " + nested_error);
}
bool kav_config_read_scope(ReadScope &scope, KavConfig::KeyMap &target)
{
  EntryReader reader(scope, target, false);
  size_t pos = 0;
  return reader.read(pos);
}
} // namespace

bool kav_config_read_text(std::string_view text, KavConfig::KeyMap &target, KavConfig::SectionMap &sections,
  const KavPath &folder, std::string &error)
{
  int includes = 0;
  ReadScope scope{text, sections, folder, error, 0, includes};
  return kav_config_read_scope(scope, target);
}
