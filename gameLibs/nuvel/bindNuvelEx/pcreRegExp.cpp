// PcreRegExp over PCRE2 (8-bit code units). The only file that includes the
// library: a change of regex engine touches nothing else.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <bindNuvelEx/pcreRegExp.h>

#include <debug/tarsLog.h>

#include <pcre2.h>

namespace
{
// PCRE2 keeps its backtracking frames on the heap; a nested repetition
// over a long subject would otherwise grow them towards the library's
// 20 GB default. The heap bound is what stops such a pattern (a group
// repeated over some 200 000 characters still fits); the depth bound only
// keeps the frame count finite. The match limit stays the library's (a
// bound on work per call, about half a second at worst).
constexpr uint32_t kDepthLimit = 1000000;
constexpr uint32_t kHeapLimitKiB = 64 * 1024;

// Shared by every object; never changed after it is made.
pcre2_match_context *bounded_context()
{
  static pcre2_match_context *context = [] {
    pcre2_match_context *c = pcre2_match_context_create(nullptr);
    pcre2_set_depth_limit(c, kDepthLimit);
    pcre2_set_heap_limit(c, kHeapLimitKiB);
    return c;
  }();
  return context;
}

pcre2_code *as_code(void *p) { return static_cast<pcre2_code *>(p); }
pcre2_match_data *as_data(void *p) { return static_cast<pcre2_match_data *>(p); }

// Bytes of the UTF-8 character at the position; 1 for a byte that starts
// none (the subject may be malformed: the search steps over it).
size_t char_length(std::string_view text, size_t pos)
{
  unsigned char c = static_cast<unsigned char>(text[pos]);
  size_t n = c < 0xC0 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : c < 0xF8 ? 4 : 1;
  if (pos + n > text.size())
    return 1;
  for (size_t i = 1; i < n; ++i)
    if ((static_cast<unsigned char>(text[pos + i]) & 0xC0) != 0x80)
      return 1;
  return n;
}
} // namespace

struct PcreRegExp::Match
{
  const PCRE2_SIZE *ovector = nullptr;
  int pairs = 0; // filled pairs of the vector
  size_t start() const { return ovector[0]; }
  size_t end() const { return ovector[1]; }
};

PcreRegExp::PcreRegExp(std::string_view pattern) : patternText(pattern) { compile(); }

PcreRegExp::PcreRegExp(const PcreRegExp &other) : patternText(other.patternText), result(other.result) { compile(); }

PcreRegExp &PcreRegExp::operator=(const PcreRegExp &other)
{
  if (this != &other)
  {
    release();
    patternText = other.patternText;
    result = other.result;
    compile();
  }
  return *this;
}

PcreRegExp::~PcreRegExp() { release(); }

void PcreRegExp::release()
{
  pcre2_match_data_free(as_data(matchData));
  pcre2_code_free(as_code(code));
  matchData = code = nullptr;
  groups = 0;
}

void PcreRegExp::compile()
{
  // Subjects from scripts need not be well-formed UTF-8: malformed bytes
  // simply never match instead of failing every call.
  int error = 0;
  PCRE2_SIZE offset = 0;
  pcre2_code *c = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(patternText.data()), patternText.size(),
                                PCRE2_UTF | PCRE2_MATCH_INVALID_UTF, &error, &offset, nullptr);
  if (!c)
    return;
  uint32_t count = 0;
  pcre2_pattern_info(c, PCRE2_INFO_CAPTURECOUNT, &count);
  pcre2_match_data *data = pcre2_match_data_create_from_pattern(c, nullptr);
  if (!data)
  {
    pcre2_code_free(c);
    return;
  }
  code = c;
  matchData = data;
  groups = int(count);
}

bool PcreRegExp::find(std::string_view text, size_t start, unsigned options, Match &m) const
{
  if (!code || start > text.size())
    return false;
  int rc = pcre2_match(as_code(code), reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), start, options,
                       as_data(matchData), bounded_context());
  if (rc == PCRE2_ERROR_NOMATCH)
    return false;
  if (rc < 0)
  {
    PCRE2_UCHAR why[120];
    pcre2_get_error_message(rc, why, sizeof why);
    logwarn("regexp2: matching '%.200s' gave up: %s", patternText.c_str(), reinterpret_cast<const char *>(why));
    return false;
  }
  m.ovector = pcre2_get_ovector_pointer(as_data(matchData));
  m.pairs = rc;
  // \K inside a lookaround may report a start past the end; such a match
  // has no text to replace.
  return m.start() <= m.end();
}

bool PcreRegExp::rewriteIsValid(std::string_view rewrite) const
{
  for (size_t i = 0; i < rewrite.size(); ++i)
  {
    if (rewrite[i] != '\\')
      continue;
    char c = ++i < rewrite.size() ? rewrite[i] : 0;
    if (c == '\\' || (c >= '0' && c <= '9' && c - '0' <= groups))
      continue;
    logwarn("regexp2: rewrite '%.200s' refused for pattern '%.200s' (%d groups)", std::string(rewrite).c_str(),
            patternText.c_str(), groups);
    return false;
  }
  return true;
}

bool PcreRegExp::expand(std::string_view rewrite, std::string_view text, const Match &m, std::string &out) const
{
  for (size_t i = 0; i < rewrite.size(); ++i)
  {
    if (rewrite[i] != '\\' || i + 1 == rewrite.size())
    {
      out += rewrite[i];
      continue;
    }
    char c = rewrite[++i];
    if (c == '\\')
    {
      out += c;
      continue;
    }
    int n = c - '0';
    if (n < 0 || n > groups)
      return false;
    // Groups past the filled pairs, and groups that took no part, are unset.
    if (n < m.pairs && m.ovector[2 * n] != PCRE2_UNSET)
      out.append(text.substr(m.ovector[2 * n], m.ovector[2 * n + 1] - m.ovector[2 * n]));
  }
  return true;
}

bool PcreRegExp::fullMatch(std::string_view text) const
{
  Match m;
  return find(text, 0, PCRE2_ANCHORED | PCRE2_ENDANCHORED, m);
}

bool PcreRegExp::partialMatch(std::string_view text) const
{
  Match m;
  return find(text, 0, 0, m);
}

std::string_view PcreRegExp::replace(std::string_view rewrite, std::string_view text)
{
  result.assign(text);
  Match m;
  if (!rewriteIsValid(rewrite) || !find(text, 0, 0, m))
    return result;
  std::string out(text.substr(0, m.start()));
  if (expand(rewrite, text, m, out))
  {
    out.append(text.substr(m.end()));
    result.swap(out);
  }
  return result;
}

std::string_view PcreRegExp::replaceAll(std::string_view rewrite, std::string_view text)
{
  result.assign(text);
  if (!code || !rewriteIsValid(rewrite))
    return result;
  std::string out;
  size_t copied = 0, pos = 0;
  unsigned options = 0;
  while (pos <= text.size())
  {
    Match m;
    if (!find(text, pos, options, m))
    {
      // After an empty match, step one character and search on; otherwise
      // there is nothing more.
      if (!options || pos == text.size())
        break;
      pos += char_length(text, pos);
      options = 0;
      continue;
    }
    out.append(text.substr(copied, m.start() - copied));
    expand(rewrite, text, m, out);
    copied = pos = m.end();
    options = m.start() == m.end() ? PCRE2_NOTEMPTY_ATSTART | PCRE2_ANCHORED : 0;
  }
  out.append(text.substr(copied));
  result.swap(out);
  return result;
}

std::string_view PcreRegExp::extract(std::string_view rewrite, std::string_view text)
{
  Match m;
  if (!rewriteIsValid(rewrite) || !find(text, 0, 0, m))
    return result;
  std::string out;
  if (expand(rewrite, text, m, out))
    result.swap(out);
  return result;
}

void PcreRegExp::startExtractAll(ExtractCursor &cursor, std::string_view text) const
{
  cursor.text = text;
  cursor.position = 0;
  cursor.lastMatchEmpty = false;
}

std::optional<std::string_view> PcreRegExp::extractNext(ExtractCursor &cursor, std::string_view rewrite)
{
  unsigned options = cursor.lastMatchEmpty ? PCRE2_NOTEMPTY_ATSTART | PCRE2_ANCHORED : 0;
  Match m;
  if (!rewriteIsValid(rewrite) || !find(cursor.text, cursor.position, options, m))
    return std::nullopt;
  result.clear();
  expand(rewrite, cursor.text, m, result);
  cursor.position = m.end();
  cursor.lastMatchEmpty = m.start() == m.end();
  return std::string_view(result);
}
