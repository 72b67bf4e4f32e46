#pragma once
// KavPath: the SDK's file path value.
//
// The text is kept in one normal form: backslashes become '/', one trailing
// '/' is dropped (a lone "/" stays), one leading "./" is dropped and a
// leading '~' is replaced by the home folder. Inner "//", "." and ".." stay
// (canonical() resolves the dots). Equality and ordering ignore letter case
// through a lower-case copy made on first use and kept until the text
// changes, so a comparison of two cached paths is one memcmp.
//
// No lock: reading the lower-case form may fill it, so one object must not
// be used by two threads at once. Copies are independent (a copy takes the
// text only and computes its own lower-case form).
#include <string>
#include <string_view>
#include <vector>

class KavPath
{
public:
  KavPath() = default;
  KavPath(const char *text);
  KavPath(const std::string &text);
  KavPath(std::string_view text);
  // The base's text with `child` appended as by append().
  KavPath(const KavPath &base, std::string_view child);

  KavPath(const KavPath &other) : path(other.path) {}
  // A move keeps the cached form (it still belongs to the moved text) and
  // leaves the source empty.
  KavPath(KavPath &&other) noexcept;
  // Takes the text unchanged (not normalised again).
  KavPath &operator=(const KavPath &other);
  KavPath &operator=(KavPath &&other) noexcept;
  ~KavPath() = default;

  // Replaces the text and normalises it.
  void assign(std::string_view text);
  static KavPath root() { return KavPath("/"); }

  // Adds `child` after one '/' (none when the text is empty or already ends
  // with '/'), then normalises; an empty child changes nothing. A child
  // beginning with '/' therefore gives "//".
  void append(std::string_view child);
  KavPath operator/(std::string_view child) const;
  // This becomes KavPath(base) with the old text appended.
  void prepend(std::string_view base);
  // The child when it is absolute, else the base with the child appended.
  static KavPath resolve(const KavPath &base, const KavPath &child);

  const char *c_str() const { return path.c_str(); }
  const std::string &str() const { return path; }
  bool empty() const { return path.empty(); }
  size_t size() const { return path.size(); }
  bool isAbsolute() const { return !path.empty() && path[0] == '/'; }

  // After the last '/', the whole text without one ("/" gives "").
  KavPath fileName() const;
  // Before the last '/'; "/" when that is the first character; "" without one.
  KavPath parent() const;
  // After the first '/'; "" without one ("/a/b" gives "a/b").
  KavPath withoutTopFolder() const;
  // After the last '.', when that '.' is not the text's first character and
  // no '/' follows it; else "" (".profile" and "dir.d/file" have none,
  // "dir/.cfg" has "cfg").
  std::string extension() const;
  // Before that same '.', or a copy of this path.
  KavPath withoutExtension() const;
  // withoutExtension(), then '.' unless `ext` begins with one, then `ext`;
  // not normalised again ("a" with "" gives "a.").
  void setExtension(std::string_view ext);

  // Unicode simple lower-casing of every well-formed UTF-8 character; a
  // byte that is not part of one is kept as it is. So two different
  // malformed names stay different, and the form of a folder is always a
  // prefix of the forms of the paths inside it.
  const std::string &lowerCase() const;

  bool operator==(const KavPath &other) const { return lowerCase() == other.lowerCase(); }
  // Unsigned bytes of the lower-case forms; a proper prefix comes first.
  bool operator<(const KavPath &other) const;

  // Relations (wildcards, components, ancestors, relative and canonical
  // forms).

  // Case-insensitive: `kav_wildcard_match` of the pattern's lower-case form
  // against this path's. A text pattern converts to a KavPath, so it is
  // normalised first ("sub\\*.bin" becomes "sub/*.bin").
  bool matches(const KavPath &pattern) const;
  // The normalised, lower-cased pattern against the last component.
  bool fileNameMatches(std::string_view pattern) const;

  // The text split at '/': "/a" gives "", "a"; "a//b" gives a, "", b; a
  // trailing '/' adds nothing; the empty path gives nothing.
  std::vector<std::string> components() const;
  // Shortest first, ending with this path: "/a/b" gives "/", "/a", "/a/b".
  std::vector<KavPath> ancestors() const;
  // True when `text` continues this path's text (case-insensitively, the
  // prefix taken as a path) with a '/' right after it.
  bool isAncestorOf(std::string_view text) const;

  // Drops the leading components both share (compared exactly, with case),
  // then climbs with ".." for each component left in the base.
  void makeRelative(const KavPath &base);
  KavPath relativeTo(const KavPath &base) const;
  // Resolves "." and ".."; ".." never climbs above the start. Empty
  // components stay (so "a//b" keeps its "//"); not normalised again.
  void canonical();

private:
  friend KavPath kav_home_folder();
  void normalise();

  std::string path;
  // Empty: not computed yet (or the text is empty).
  mutable std::string lower;
};

// The home folder of the user running the process: the user database entry
// of the real user id, else $HOME, else the empty path. Never expands a '~'.
KavPath kav_home_folder();

// True when `pattern` matches the whole `text`, byte for byte: '?' is any
// one byte, '*' any run of bytes (also across '/'); no classes, no escapes.
// Linear in the text for each star of the pattern, never exponential.
bool kav_wildcard_match(const char *pattern, const char *text);

void kav_copy_unix_path(const std::string &from, std::string &to);
std::string kav_unix_path(std::string_view text);
// Removes one trailing '/'.
void kav_strip_trailing_slash(std::string &text);
