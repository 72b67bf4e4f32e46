// The analyser configuration reader. Bytes are compared as signed (int8_t),
// so 0x80..0xFF count as control bytes on every platform; char alone would
// be unsigned on arm64.
#include <nuvel/analyzer/analyzerConfig.h>
#include <osApiWrappers/tarsFilePath.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace SQCompilation
{

namespace
{

int8_t byte_at(const char *text, size_t i) { return int8_t(text[i]); }

bool is_blank(int8_t b) { return b == ' ' || b == '\t'; }

// Key bytes and words of a value: 0x21..0x7F.
bool is_word_byte(int8_t b) { return b >= 0x21; }

} // namespace

// One pass over one text, appending to its reader.
class KeyValueParser
{
public:
  KeyValueParser(KeyValueFile &file, const char *text) : file_(file), text_(text) {}

  bool run()
  {
    size_t start = 0;
    if (strncmp(text_, "\xEF\xBB\xBF", 3) == 0)
      start = 3;
    bool continued = false; // the byte opens a line after a continuation
    for (size_t i = start;;)
    {
      int8_t b = byte_at(text_, i);
      size_t next_line;
      if (b == '\\' && !continued && continuationAfter(i, next_line))
      {
        if (inComment_)
          error("Line concatenation inside comment. At file '");
        nextLine();
        i = next_line;
        int8_t first = byte_at(text_, i);
        if (first >= 0x21 && first != ';')
          error("The next line after the line concatenation symbol '\\' must be started with space. At file '");
        continued = true;
        continue;
      }
      continued = false;
      if (b == 0 || b == '\n' || b == '\r')
      {
        endLine(b == '\n');
        if (b == 0)
          break;
      }
      else if (b == ';' && (i == start || is_blank(byte_at(text_, i - 1)) || byte_at(text_, i - 1) == '\n'))
        inComment_ = true;
      else if (!inComment_)
        ordinary(b);
      i++;
    }
    return !failed_;
  }

private:
  // A backslash at i continues its line when only blanks, control bytes and
  // a blank-led ';' comment stand before the next line feed. next_line is
  // the first byte after that line feed.
  bool continuationAfter(size_t i, size_t &next_line) const
  {
    for (size_t j = i + 1;; j++)
    {
      int8_t b = byte_at(text_, j);
      if (b == 0)
        return false;
      if (b == '\n')
      {
        next_line = j + 1;
        return true;
      }
      if (b < 0x21)
        continue;
      if (b == ';' && is_blank(byte_at(text_, j - 1)))
      {
        // Everything up to the line feed is passed over: jump there.
        size_t end = lineBreakFrom(j);
        if (byte_at(text_, end) == 0)
          return false;
        next_line = end + 1;
        return true;
      }
      return false;
    }
  }

  // The first line feed or NUL at or after from. Queries only move forward
  // (backslashes are tested in text order), so the last answer stays valid
  // while from has not passed it: a text of many commented backslashes is
  // scanned once, not once per backslash.
  size_t lineBreakFrom(size_t from) const
  {
    if (!breakKnown_ || from > lineBreak_)
    {
      lineBreak_ = from;
      while (text_[lineBreak_] != 0 && text_[lineBreak_] != '\n')
        lineBreak_++;
      breakKnown_ = true;
    }
    return lineBreak_;
  }

  void ordinary(int8_t b)
  {
    if (readingKey_)
    {
      if (is_word_byte(b) && b != '=')
      {
        key_.push_back(char(b));
        return;
      }
      if (key_.empty())
        return; // blanks and '=' before the key
      readingKey_ = false;
      seenEquals_ = b == '=';
      isInclude_ = key_ == "include";
      return;
    }
    if (b == '=' && !seenEquals_)
    {
      seenEquals_ = true;
      return;
    }
    if (isInclude_ || (seenEquals_ && b >= 0x20))
      value_.push_back(char(b));
  }

  void endLine(bool line_feed)
  {
    KeyValueFile::trimBlanks(key_);
    KeyValueFile::trimBlanks(value_);
    if (!key_.empty())
    {
      if (seenEquals_ && !value_.empty() && !isInclude_)
        file_.entries.push_back({key_, value_});
      else if (isInclude_)
      {
        if (file_.fileName.empty())
          fail("File name must be passed to loadFromString() when you are using 'include'. At file '");
        else if (!file_.includeFile(value_))
          failed_ = true;
      }
      else if (!seenEquals_)
        fail("Expected '=' at file '");
      else
        fail("Expected value after '=' at file '");
    }
    key_.clear();
    value_.clear();
    readingKey_ = true;
    seenEquals_ = inComment_ = isInclude_ = false;
    if (line_feed)
      nextLine();
  }

  void nextLine()
  {
    if (line_ < INT32_MAX)
      line_++;
  }

  // "ERROR: " + lead + file name + "' line N\n"
  void error(const char *lead)
  {
    file_.reportError(std::string("ERROR: ") + lead + file_.fileName + "' line " + std::to_string(line_) + "\n");
  }
  void fail(const char *lead)
  {
    error(lead);
    failed_ = true;
  }

  KeyValueFile &file_;
  const char *text_;
  std::string key_, value_;
  int32_t line_ = 1;
  mutable size_t lineBreak_ = 0;
  mutable bool breakKnown_ = false;
  bool readingKey_ = true, seenEquals_ = false, inComment_ = false, isInclude_ = false, failed_ = false;
};

void KeyValueFile::reportError(const std::string &text) const
{
  if (errorCallback)
    errorCallback(text.c_str());
}

void KeyValueFile::trimBlanks(std::string &s)
{
  size_t b = s.find_first_not_of(" \t");
  if (b == std::string::npos)
  {
    s.clear();
    return;
  }
  s.erase(s.find_last_not_of(" \t") + 1);
  s.erase(0, b);
}

bool KeyValueFile::loadFromString(const char *text, const char *file_name)
{
  fileName = file_name ? file_name : "";
  if (!text)
    return false;
  return KeyValueParser(*this, text).run();
}

bool KeyValueFile::loadFromFile(const char *path)
{
  if (!path)
    return false;
  auto cannot_open = [&] {
    reportError(std::string("ERROR: Cannot open file '") + path + "'\n");
    return false;
  };
  // Non-blocking, so a FIFO on the path cannot hang the open; only regular
  // files are read.
  int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0)
    return cannot_open();
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
  {
    close(fd);
    return cannot_open();
  }
  std::pair<uint64_t, uint64_t> identity{uint64_t(st.st_dev), uint64_t(st.st_ino)};
  for (const auto &on_chain : includeChain_)
    if (on_chain == identity)
    {
      close(fd);
      reportError(std::string("ERROR: Include cycle on file '") + path + "'\n");
      return false;
    }

  std::string text;
  char buf[16384];
  for (;;)
  {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0)
    {
      close(fd);
      return cannot_open();
    }
    if (n == 0)
      break;
    text.append(buf, size_t(n));
  }
  close(fd);
  includeChain_.push_back(identity);
  bool ok = loadFromString(text.c_str(), path);
  includeChain_.pop_back();
  return ok;
}

bool KeyValueFile::includeFile(const std::string &name)
{
  if (includeDepth >= MAX_INCLUDE_DEPTH)
  {
    reportError("ERROR: Maximum include depth exceeded on file '" + name + "'\n");
    return false;
  }
  // An included name stays under the including file's folder: no absolute
  // name, no ".." (a shared configuration must not read files elsewhere).
  size_t slash = fileName.find_last_of("/\\");
  std::string folder = slash == std::string::npos ? std::string(".") : fileName.substr(0, slash);
  if (folder.empty())
    folder = "/";
  char path[TARS_MAX_PATH];
  if (!join_confined_path(path, sizeof(path), folder.c_str(), name.data(), name.size()))
  {
    reportError("ERROR: Include name '" + name + "' leaves the folder of file '" + fileName + "'\n");
    return false;
  }

  KeyValueFile included(errorCallback, includeDepth + 1);
  included.includeChain_ = includeChain_;
  if (!included.loadFromFile(path))
    return false;
  for (Entry &e : included.entries)
    entries.push_back(std::move(e));
  return true;
}

bool KeyValueFile::getBool(const char *key, bool default_value, bool *valid) const
{
  if (valid)
    *valid = true;
  for (const Entry &e : entries)
  {
    if (e.key != key)
      continue;
    if (e.value == "1" || e.value == "yes" || e.value == "true")
      return true;
    if (e.value == "0" || e.value == "no" || e.value == "false")
      return false;
    reportKeyError("Invalid boolean value, expected yes,true,1 or no,false,0", key);
    if (valid)
      *valid = false;
    return false;
  }
  return default_value;
}

std::vector<std::string> KeyValueFile::getStringList(const char *key) const
{
  std::vector<std::string> words;
  for (const Entry &e : entries)
  {
    if (e.key != key)
      continue;
    for (size_t i = 0; i < e.value.size();)
    {
      size_t j = i;
      while (j < e.value.size() && is_word_byte(int8_t(e.value[j])))
        j++;
      if (j > i)
        words.emplace_back(e.value, i, j - i);
      i = j + 1;
    }
  }
  return words;
}

void KeyValueFile::reportKeyError(const char *message, const char *key) const
{
  reportError(std::string("ERROR: ") + message + ", at file '" + fileName + "', key '" + key + "'\n");
}

} // namespace SQCompilation
