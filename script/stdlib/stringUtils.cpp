// The seven string utilities shared by the string members and the string
// library. Byte rules: white space is the bytes 9 to 13 and 32.
#include "baseInternal.h"

#include <nuvel/array.h>
#include <nuvel/string.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace
{
// Trims, splits, escapes and compares strings that lie on the VM stack. Each function takes the
// stack index of its subject, reads further arguments from the slots after it, pushes one result
// and returns 1. The string slots are read as string pointers with no type check, so the caller
// must already have made sure that they hold strings.
bool is_space(unsigned char c) { return c == ' ' || (c >= 9 && c <= 13); }

SQString *string_at(SQVM *v, SQInteger idx) { return sq_base_arg(v, idx).val.pString; }
} // namespace

SQInteger sq_string_strip(SQVM *v, SQInteger idx)
{
  SQString *s = string_at(v, idx);
  const unsigned char *p = reinterpret_cast<const unsigned char *>(s->Chars());
  SQInteger b = 0, e = s->len;
  // For "  ab " the loops end with b = 2 and e = 4. When all is white space, b reaches e, the
  // second loop does not run and the result is empty.
  while (b < e && is_space(p[b]))
    b++;
  while (e > b && is_space(p[e - 1]))
    e--;
  sq_pushstring(v, s->Chars() + b, e - b);
  return 1;
}

SQInteger sq_string_lstrip(SQVM *v, SQInteger idx)
{
  const SQChar *p = string_at(v, idx)->Chars();
  while (*p && is_space(static_cast<unsigned char>(*p)))
    p++;
  sq_pushstring(v, p, -1);
  return 1;
}

SQInteger sq_string_rstrip(SQVM *v, SQInteger idx)
{
  SQString *s = string_at(v, idx);
  const unsigned char *p = reinterpret_cast<const unsigned char *>(s->Chars());
  SQInteger e = s->len;
  while (e > 0 && is_space(p[e - 1]))
    e--;
  sq_pushstring(v, s->Chars(), e);
  return 1;
}

SQInteger sq_string_split_by_chars(SQVM *v, SQInteger idx)
{
  SQString *s = string_at(v, idx), *seps = string_at(v, idx + 1);
  if (seps->len == 0)
    return sq_throwerror(v, "empty separators string");
  // The third argument is optional, so the stack height is tested before the slot is read.
  bool skip = sq_gettop(v) >= idx + 2 && !SQVM::IsFalse(sq_base_arg(v, idx + 2));
  SQObjectPtr out(SQArray::Create(v->sharedState, 0));
  const SQChar *p = s->Chars(), *start = p;
  auto add = [&](const SQChar *b, const SQChar *e) { out.val.pArray->Append(SQObjectPtr(v, b, e - b)); };
  // With separator ",", "a,,b" gives "a", "" and "b", or just "a" and "b" when skip is set.
  for (; *p; p++)
    if (std::memchr(seps->Chars(), *p, size_t(seps->len)))
    {
      if (!skip || p > start)
        add(start, p);
      start = p + 1;
    }
  if (p > start)
    add(start, p);
  v->PushMove(out);
  return 1;
}

SQInteger sq_string_escape(SQVM *v, SQInteger idx)
{
  SQString *s = string_at(v, idx);
  if (s->len == 0)
  {
    sq_push(v, idx);
    return 1;
  }
  // The worst case is four characters for one byte, as byte 10 becomes \x0a.
  SQChar *buf = sq_getscratchpad(v, s->len * 4 + 1);
  SQChar *w = buf;
  bool changed = false;
  for (SQInteger i = 0; i < s->len; i++)
  {
    unsigned char c = static_cast<unsigned char>(s->Chars()[i]);
    if (c == 0 || c == '"' || c == '\'' || c == '\\')
    {
      *w++ = '\\';
      *w++ = c == 0 ? '0' : SQChar(c);
      changed = true;
    }
    else if (c < 32 || c > 126)
    {
      static constexpr char HEX[] = "0123456789abcdef";
      *w++ = '\\';
      *w++ = 'x';
      *w++ = HEX[c >> 4];
      *w++ = HEX[c & 15];
      changed = true;
    }
    else
      *w++ = SQChar(c);
  }
  // An unchanged string is pushed again as the same value, which avoids building an equal one.
  if (!changed)
    sq_push(v, idx);
  else
    sq_pushstring(v, buf, w - buf);
  return 1;
}

SQInteger sq_string_startswith(SQVM *v, SQInteger idx)
{
  SQString *s = string_at(v, idx), *pre = string_at(v, idx + 1);
  sq_pushbool(v, s->len >= pre->len && std::memcmp(s->Chars(), pre->Chars(), size_t(pre->len)) == 0);
  return 1;
}

SQInteger sq_string_endswith(SQVM *v, SQInteger idx)
{
  SQString *s = string_at(v, idx), *suf = string_at(v, idx + 1);
  // The length test must come first, or the compared address could lie before the start of the
  // string.
  sq_pushbool(v, s->len >= suf->len &&
                     std::memcmp(s->Chars() + s->len - suf->len, suf->Chars(), size_t(suf->len)) == 0);
  return 1;
}
