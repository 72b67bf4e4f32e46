// Wildcards, ancestors and the relative and canonical forms of KavPath.
// The wildcard match keeps only the latest star's retry point, so its cost stays pattern length times text length.
#include <kav/kavPath.h>
#include <kav/kavStrings.h>

#include <cstring>
#include <list>

bool kav_wildcard_match(const char *pattern, const char *text)
{
  if (!pattern || !text)
    return false;
  // Only the latest star needs a retry point: an earlier star can absorb
  // whatever a later one would have to give back, so retrying it changes
  // nothing. That keeps the cost at pattern length times text length.
  const char *p = pattern;
  const char *t = text;
  const char *star_rest = nullptr;
  const char *star_text = nullptr;
  while (*t)
  {
    if (*p == '*')
    {
      while (*p == '*')
        p++;
      if (!*p)
        return true;
      star_rest = p;
      star_text = t;
      continue;
    }
    if (*p && (*p == '?' || *p == *t))
    {
      p++;
      t++;
      continue;
    }
    if (!star_rest)
      return false;
    p = star_rest;
    t = ++star_text;
  }
  while (*p == '*')
    p++;
  return !*p;
}

bool KavPath::matches(const KavPath &pattern) const
{
  return kav_wildcard_match(pattern.lowerCase().c_str(), lowerCase().c_str());
}

bool KavPath::fileNameMatches(std::string_view pattern) const
{
  const KavPath normalised(pattern);
  const std::string &own = lowerCase();
  const size_t slash = own.rfind('/');
  return kav_wildcard_match(normalised.lowerCase().c_str(), own.c_str() + (slash == std::string::npos ? 0 : slash + 1));
}

std::vector<std::string> KavPath::components() const { return kav_split(path, '/'); }

std::vector<KavPath> KavPath::ancestors() const
{
  const std::vector<std::string> parts = components();
  if (parts.empty())
    return {*this};
  std::vector<KavPath> out;
  out.reserve(parts.size());
  KavPath acc = isAbsolute() ? root() : KavPath();
  for (const std::string &part : parts)
  {
    acc.append(part);
    out.push_back(acc);
  }
  return out;
}

bool KavPath::isAncestorOf(std::string_view text) const
{
  if (text.size() <= path.size() || text[path.size()] != '/')
    return false;
  return KavPath(text.substr(0, path.size())) == *this;
}

void KavPath::makeRelative(const KavPath &base)
{
  const std::vector<std::string> own = components();
  const std::vector<std::string> theirs = base.components();
  size_t common = 0;
  while (common < own.size() && common < theirs.size() && own[common] == theirs[common])
    common++;
  KavPath out;
  for (size_t i = common; i < theirs.size(); i++)
    out.append("..");
  for (size_t i = common; i < own.size(); i++)
    out.append(own[i]);
  path = std::move(out.path);
  lower.clear();
}

KavPath KavPath::relativeTo(const KavPath &base) const
{
  KavPath out(*this);
  out.makeRelative(base);
  return out;
}

void KavPath::canonical()
{
  if (path.empty())
    return;
  std::list<std::string> stack;
  for (std::string &part : components())
  {
    if (part == ".")
      continue;
    if (part == "..")
    {
      if (!stack.empty())
        stack.pop_back();
      continue;
    }
    stack.push_back(std::move(part));
  }
  std::string joined = kav_join_list_char(stack, '/');
  path = isAbsolute() ? "/" + joined : std::move(joined);
  lower.clear();
}
