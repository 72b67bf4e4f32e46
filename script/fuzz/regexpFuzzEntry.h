#pragma once
// One fuzz input through the regexp engine: the bytes up to the first zero
// are the pattern, the rest the subject. A pattern that compiles is searched
// and matched against the subject; every call must end (the step budget),
// answer consistently with its aborted state and leave its captures inside
// the subject. Shared by the libFuzzer target and the test that replays its
// seed corpus.
#include <nuvel/sqstdRex.h>
#include <nuvel/vmAlloc.h>

#include <cstddef>
#include <cstring>
#include <string>

// False when an invariant broke.
inline bool fuzz_regexp_search(SQAllocContext *ctx, const char *data, size_t size)
{
  const char *zero = static_cast<const char *>(memchr(data, 0, size));
  const size_t pattern_len = zero ? size_t(zero - data) : size;
  const std::string pattern(data, pattern_len);
  const std::string subject = zero ? std::string(zero + 1, size - pattern_len - 1) : std::string();

  const SQChar *error = nullptr;
  SQRex *x = sqstd_rex_compile(ctx, pattern.c_str(), &error);
  if (!x)
    return error != nullptr && *error != 0;

  bool ok = true;
  const char *b = nullptr, *e = nullptr;
  const char *sb = subject.data(), *se = sb + subject.size();
  if (sqstd_rex_searchrange(x, sb, se, &b, &e))
  {
    ok = ok && !sqstd_rex_aborted(x) && b >= sb && b <= e && e <= se;
    for (SQInteger i = 0; ok && i < sqstd_rex_getsubexpcount(x); i++)
    {
      SQRexMatch m;
      ok = sqstd_rex_getsubexp(x, i, &m) && m.len >= 0 &&
           (m.begin == nullptr || (m.begin >= sb && m.begin + m.len <= se));
    }
  }
  // A whole match is a search that must start at 0 and end at the end.
  const bool whole = sqstd_rex_match(x, subject.c_str());
  if (whole && memchr(sb, 0, subject.size()) == nullptr)
  {
    SQRexMatch m;
    ok = ok && sqstd_rex_getsubexp(x, 0, &m) && m.begin == sb && m.len == SQInteger(subject.size());
  }
  sqstd_rex_free(x);
  return ok;
}
