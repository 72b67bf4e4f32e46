// The class escapes (\a \w \s \d \x \c \p \l \u and their complements).
#include "rexInternal.h"

namespace sqrex
{
// Must name the same letters as the cases of class_escape_matches, where a letter without a case
// matches nothing. L and U are absent, so the compiler takes \L and \U as those literal bytes.
bool is_class_letter(unsigned char letter)
{
  switch (letter)
  {
  case 'a': case 'A': case 'w': case 'W': case 's': case 'S': case 'd': case 'D':
  case 'x': case 'X': case 'c': case 'C': case 'p': case 'P': case 'l': case 'u':
    return true;
  default:
    return false;
  }
}

// Bytes from 128 up carry no flags, so \w refuses 0xE9 while \W and the other complements accept
// it.
bool class_escape_matches(unsigned char letter, unsigned char c)
{
  const unsigned char f = byte_table.flags[c];
  switch (letter)
  {
  case 'a': return f & CH_ALPHA;
  case 'A': return !(f & CH_ALPHA);
  case 'w': return is_word_byte(c);
  case 'W': return !is_word_byte(c);
  case 's': return f & CH_SPACE;
  case 'S': return !(f & CH_SPACE);
  case 'd': return f & CH_DIGIT;
  case 'D': return !(f & CH_DIGIT);
  case 'x': return f & CH_XDIGIT;
  case 'X': return !(f & CH_XDIGIT);
  case 'c': return f & CH_CNTRL;
  case 'C': return !(f & CH_CNTRL);
  case 'p': return f & CH_PUNCT;
  case 'P': return !(f & CH_PUNCT);
  case 'l': return f & CH_LOWER;
  case 'u': return f & CH_UPPER;
  default: return false;
  }
}
} // namespace sqrex
