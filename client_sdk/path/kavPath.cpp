// KavPath: the normal form of a path (slashes, '~', trailing separator) and its case-insensitive identity.
// The normal form is lexical: names from outside still go through join_confined_path.
#include <kav/kavPath.h>

#include "kavLowerCase.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace
{
// The steps of the normal form that follow the '~' expansion.
void normalise_text(std::string &text)
{
  std::replace(text.begin(), text.end(), '\\', '/');
  if (text.size() >= 2 && text.back() == '/')
    text.pop_back();
  if (text.size() >= 3 && text[0] == '.' && text[1] == '/')
    text.erase(0, 2);
}

void append_text(std::string &text, std::string_view child)
{
  if (!text.empty() && text.back() != '/')
    text += '/';
  text.append(child);
}

std::string user_home_text()
{
  long hint = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(hint > 0 ? size_t(hint) : 4096);
  passwd entry{};
  passwd *found = nullptr;
  int err;
  while ((err = getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found)) == ERANGE &&
         buffer.size() < (size_t(1) << 20))
    buffer.resize(buffer.size() * 2);
  if (err == 0 && found && found->pw_dir && *found->pw_dir)
    return found->pw_dir;
  if (const char *env = getenv("HOME"))
    return env;
  return {};
}
} // namespace

KavPath kav_home_folder()
{
  // Normalised without the '~' step, so a home written as "~" cannot
  // expand without end.
  KavPath home;
  home.path = user_home_text();
  normalise_text(home.path);
  return home;
}

KavPath::KavPath(const char *text) : path(text ? text : "") { normalise(); }

KavPath::KavPath(const std::string &text) : path(text) { normalise(); }

KavPath::KavPath(std::string_view text) : path(text) { normalise(); }

KavPath::KavPath(const KavPath &base, std::string_view child) : path(base.path) { append(child); }

KavPath::KavPath(KavPath &&other) noexcept : path(std::move(other.path)), lower(std::move(other.lower))
{
  other.path.clear();
  other.lower.clear();
}

KavPath &KavPath::operator=(KavPath &&other) noexcept
{
  if (this != &other)
  {
    path = std::move(other.path);
    lower = std::move(other.lower);
    other.path.clear();
    other.lower.clear();
  }
  return *this;
}

KavPath &KavPath::operator=(const KavPath &other)
{
  if (this != &other)
  {
    path = other.path;
    lower.clear();
  }
  return *this;
}

void KavPath::assign(std::string_view text)
{
  path.assign(text);
  normalise();
}

void KavPath::normalise()
{
  lower.clear();
  if (path.empty())
    return;
  if (path[0] == '~')
  {
    std::string expanded = kav_home_folder().path;
    const std::string_view rest = std::string_view(path).substr(1);
    // The rest is appended as by append(), which normalises on its own;
    // the steps below then run once more on the whole.
    if (!rest.empty())
    {
      append_text(expanded, rest);
      normalise_text(expanded);
    }
    path = std::move(expanded);
  }
  normalise_text(path);
}

void KavPath::append(std::string_view child)
{
  if (child.empty())
    return;
  append_text(path, child);
  normalise();
}

KavPath KavPath::operator/(std::string_view child) const
{
  KavPath out(*this);
  out.append(child);
  return out;
}

void KavPath::prepend(std::string_view base)
{
  KavPath joined(base);
  joined.append(path);
  *this = std::move(joined);
}

KavPath KavPath::resolve(const KavPath &base, const KavPath &child)
{
  if (child.isAbsolute())
    return child;
  return KavPath(base, child.path);
}

KavPath KavPath::fileName() const
{
  const size_t slash = path.rfind('/');
  return KavPath(slash == std::string::npos ? std::string_view(path) : std::string_view(path).substr(slash + 1));
}

KavPath KavPath::parent() const
{
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos)
    return KavPath();
  if (slash == 0)
    return root();
  return KavPath(std::string_view(path).substr(0, slash));
}

KavPath KavPath::withoutTopFolder() const
{
  const size_t slash = path.find('/');
  if (slash == std::string::npos)
    return KavPath();
  return KavPath(std::string_view(path).substr(slash + 1));
}

namespace
{
// Index of the '.' that starts the extension, or npos.
size_t extension_dot(const std::string &path)
{
  const size_t dot = path.rfind('.');
  if (dot == std::string::npos || dot == 0 || path.find('/', dot) != std::string::npos)
    return std::string::npos;
  return dot;
}
} // namespace

std::string KavPath::extension() const
{
  const size_t dot = extension_dot(path);
  return dot == std::string::npos ? std::string() : path.substr(dot + 1);
}

KavPath KavPath::withoutExtension() const
{
  const size_t dot = extension_dot(path);
  return dot == std::string::npos ? *this : KavPath(std::string_view(path).substr(0, dot));
}

void KavPath::setExtension(std::string_view ext)
{
  *this = withoutExtension();
  if (ext.empty() || ext[0] != '.')
    path += '.';
  path.append(ext);
  lower.clear();
}

const std::string &KavPath::lowerCase() const
{
  if (lower.empty() && !path.empty())
    kav_lower_case_utf8(path, lower);
  return lower;
}

namespace
{
bool lower_forms_less(const std::string &a, const std::string &b)
{
  const size_t n = std::min(a.size(), b.size());
  const int c = n ? memcmp(a.data(), b.data(), n) : 0;
  return c != 0 ? c < 0 : a.size() < b.size();
}
} // namespace

bool KavPath::operator<(const KavPath &other) const
{
  // Sets of paths compare each new path many times: ASCII texts are ordered
  // as their lower-case forms would be without making those forms. Where
  // the first bytes not equal as they stand or a byte before them lies
  // outside ASCII, the forms themselves decide.
  const std::string &a = path, &b = other.path;
  const size_t n = std::min(a.size(), b.size());
  size_t i = 0;
  uint64_t seen_high = 0;
  for (; i + 8 <= n; i += 8)
  {
    uint64_t x, y;
    memcpy(&x, a.data() + i, 8);
    memcpy(&y, b.data() + i, 8);
    if (x != y)
      break;
    seen_high |= x;
  }
  if (seen_high & 0x8080808080808080ull)
    return lower_forms_less(lowerCase(), other.lowerCase());
  for (; i < n; i++)
  {
    const char x = a[i], y = b[i];
    if (x == y && !(uint8_t(x) & 0x80))
      continue;
    if ((uint8_t(x) | uint8_t(y)) & 0x80)
      return lower_forms_less(lowerCase(), other.lowerCase());
    const char lx = kav_ascii_lower(x), ly = kav_ascii_lower(y);
    if (lx != ly)
      return uint8_t(lx) < uint8_t(ly);
  }
  // Equal up to the shorter text, all of it ASCII: that text's form is a
  // prefix of the other's.
  return a.size() < b.size();
}

void kav_copy_unix_path(const std::string &from, std::string &to)
{
  to = from;
  std::replace(to.begin(), to.end(), '\\', '/');
}

std::string kav_unix_path(std::string_view text)
{
  std::string out(text);
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

void kav_strip_trailing_slash(std::string &text)
{
  if (!text.empty() && text.back() == '/')
    text.pop_back();
}
