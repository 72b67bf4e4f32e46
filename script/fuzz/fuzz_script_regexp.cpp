// The regexp engine under fuzzing. An input whose first byte is even runs
// the rest through fuzz_regexp_search (pattern, zero, subject). With an odd
// first byte the rest builds a pattern of literals, '.', classes, greedy
// quantifiers, groups, '|', '^' and '$' (placed where both engines read
// them alike) and a short subject, and the first match's offsets must equal
// PCRE's (DOTALL, DOLLAR_ENDONLY) whenever both compile and neither gives up.
#include "regexpFuzzEntry.h"

#include <pcre.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace
{
struct Generated
{
  std::string pattern;
  std::string subject;
};

Generated generate(const uint8_t *data, size_t size)
{
  static const char *const classes[] = {"[a]", "[ab]", "[a-c]", "[-b]", "[b-c-]", "[^a]", "[^a-b]", "[^-]"};
  Generated g;
  size_t i = 0;
  bool atom_expected = true; // start of an alternative
  bool quantifiable = false; // the last token was an atom
  int open = 0;
  for (; i < size && g.pattern.size() < 48; i++)
  {
    const uint8_t b = data[i];
    if (b == 0xFF)
    {
      i++;
      break; // the subject follows
    }
    const int pick = b / 12;
    switch (b % 12)
    {
    case 0: case 1: case 2: case 3:
      g.pattern += char('a' + pick % 3);
      atom_expected = false, quantifiable = true;
      break;
    case 4:
      g.pattern += '.';
      atom_expected = false, quantifiable = true;
      break;
    case 5:
      g.pattern += classes[pick % 8];
      atom_expected = false, quantifiable = true;
      break;
    case 6:
      if (quantifiable)
      {
        g.pattern += "*+?"[pick % 3];
        quantifiable = false;
      }
      break;
    case 7:
      if (open < 8)
      {
        g.pattern += pick % 2 ? "(?:" : "(";
        open++;
        atom_expected = true, quantifiable = false;
      }
      break;
    case 8:
      if (open > 0 && !atom_expected)
      {
        g.pattern += ')';
        open--;
        quantifiable = true;
      }
      break;
    case 9:
      if (!atom_expected)
      {
        g.pattern += '|';
        atom_expected = true, quantifiable = false;
      }
      break;
    case 10:
      if (atom_expected)
      {
        g.pattern += '^';
        atom_expected = false, quantifiable = false;
      }
      break;
    default:
      g.pattern += '$';
      atom_expected = false, quantifiable = false;
      break;
    }
  }
  if (atom_expected)
    g.pattern += 'a';
  g.pattern.append(size_t(open), ')');
  for (; i < size && g.subject.size() < 64; i++)
    g.subject += "abc-\n"[data[i] % 5];
  return g;
}

void compare_with_pcre(SQAllocContext *ctx, const uint8_t *data, size_t size)
{
  const Generated g = generate(data, size);
  SQRex *x = sqstd_rex_compile(ctx, g.pattern.c_str(), nullptr);
  if (!x)
    return;
  const char *err = nullptr;
  int err_at = 0;
  pcre *re = pcre_compile(g.pattern.c_str(), PCRE_DOTALL | PCRE_DOLLAR_ENDONLY, &err, &err_at, nullptr);
  if (!re)
  {
    sqstd_rex_free(x);
    return;
  }
  const char *sb = g.subject.data();
  const char *b = nullptr, *e = nullptr;
  const bool ours = sqstd_rex_searchrange(x, sb, sb + g.subject.size(), &b, &e);
  const bool aborted = sqstd_rex_aborted(x);
  int ov[30];
  const int rc = pcre_exec(re, nullptr, sb, int(g.subject.size()), 0, 0, ov, 30);
  pcre_free(re);
  sqstd_rex_free(x);
  if (aborted || (rc < 0 && rc != PCRE_ERROR_NOMATCH))
    return;
  const bool theirs = rc >= 0;
  if (ours != theirs || (ours && (b - sb != ov[0] || e - sb != ov[1])))
  {
    fprintf(stderr, "pattern \"%s\" subject \"%s\": ours %d %td..%td, pcre %d %d..%d\n", g.pattern.c_str(),
            g.subject.c_str(), ours, ours ? b - sb : -1, ours ? e - sb : -1, theirs, theirs ? ov[0] : -1,
            theirs ? ov[1] : -1);
    abort();
  }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  static SQAllocContext *ctx = [] {
    SQAllocContext *c = nullptr;
    sq_vm_init_alloc_context(&c);
    return c;
  }();
  if (size == 0)
    return 0;
  if (data[0] & 1)
    compare_with_pcre(ctx, data + 1, size - 1);
  else if (!fuzz_regexp_search(ctx, reinterpret_cast<const char *>(data + 1), size - 1))
    abort();
  return 0;
}
