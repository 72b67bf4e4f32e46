#pragma once
// PcreRegExp: one compiled UTF-8 pattern with whole and partial matching,
// first and global replacement, extraction through a rewrite template and an
// iteration over successive matches. The text answers live in one result
// string owned by the object: a returned view stays valid until the next
// replace/extract call on the same object or its destruction.
//
// Rewrite templates: a backslash and a digit 0-9 stand for that capture
// group (0 the whole match; a group that took no part expands to nothing),
// two backslashes for one. A template naming a group the pattern lacks, or
// with any other backslash, is refused: the replace calls then answer the
// text unchanged and the extract calls nothing.
//
// Patterns come from scripts, so every match runs under bounds (match
// limit, backtracking depth and heap) and a match that hits one is logged
// and answers "no match". A pattern that does not compile matches nothing.
//
// Only this class (pcreRegExp.cpp) talks to the regex library.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

class PcreRegExp
{
public:
  // Where an iteration over successive matches stands. The text is not
  // copied: it must outlive the iteration.
  struct ExtractCursor
  {
    std::string_view text;
    size_t position = 0;
    bool lastMatchEmpty = false;
  };

  PcreRegExp() : PcreRegExp(std::string_view()) {}
  explicit PcreRegExp(std::string_view pattern);
  // A copy compiles the same pattern again and copies the result string.
  PcreRegExp(const PcreRegExp &other);
  PcreRegExp &operator=(const PcreRegExp &other);
  ~PcreRegExp();

  bool isCompiled() const { return code != nullptr; }
  // Capture groups of the pattern (0 when it did not compile).
  int groupCount() const { return groups; }
  const char *patternCStr() const { return patternText.c_str(); }

  // The whole text matches.
  bool fullMatch(std::string_view text) const;
  // Some part of the text matches.
  bool partialMatch(std::string_view text) const;
  // The text with its first match (replace) or every non-overlapping match
  // (replaceAll) replaced by the expanded rewrite.
  std::string_view replace(std::string_view rewrite, std::string_view text);
  std::string_view replaceAll(std::string_view rewrite, std::string_view text);
  // The expanded rewrite of the first match; the previous result when
  // nothing matched.
  std::string_view extract(std::string_view rewrite, std::string_view text);

  void startExtractAll(ExtractCursor &cursor, std::string_view text) const;
  // The next match expanded, moving the cursor past it; nothing when the
  // iteration is over. After an empty match only a non-empty match starting
  // at the same place continues it.
  std::optional<std::string_view> extractNext(ExtractCursor &cursor, std::string_view rewrite);

private:
  struct Match;
  void compile();
  void release();
  // Finds a match at or after `start`; false when there is none (or a bound
  // was hit, which is logged).
  bool find(std::string_view text, size_t start, unsigned options, Match &m) const;
  // Appends the rewrite expanded with the match; false for a refused rewrite.
  bool expand(std::string_view rewrite, std::string_view text, const Match &m, std::string &out) const;
  bool rewriteIsValid(std::string_view rewrite) const;

  std::string patternText;
  std::string result;
  void *code = nullptr;      // the compiled pattern
  void *matchData = nullptr; // its match vector, sized from its groups
  int groups = 0;
};
