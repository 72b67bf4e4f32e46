// Folds a run of string additions into one string. Each folded step is one
// the general operation could not fail or call out from (a plain text onto
// a string), so errors, metamethods and _tostring calls all stay with the
// single instructions.
#include "concatChain.h"

#include "plainText.h"

#include <nuvel/string.h>

#include <cstring>

namespace
{
// Longer joins stop folding where they reach it; the rest runs unfolded.
constexpr SQInteger CHAIN_ROOM = 256;

// Appends the text of o when o is a string or a plain value and fits.
bool append_text(char *buf, SQInteger &len, const SQObject &o)
{
  if (o.tag == OT_STRING)
  {
    SQInteger n = o.val.pString->len;
    if (n > CHAIN_ROOM - len)
      return false;
    memcpy(buf + len, o.val.pString->Chars(), size_t(n));
    len += n;
    return true;
  }
  if (CHAIN_ROOM - len < SQ_PLAIN_TEXT_MAX)
    return false;
  SQInteger n = sq_plain_text(o, buf + len);
  if (n < 0)
    return false;
  len += n;
  return true;
}

bool appends_to(const SQInstruction &ins, unsigned d)
{
  return ins.op == _OP_ADD && ins._arg0 == d && ins._arg2 == d && SQUnsignedInteger32(ins._arg1) != d;
}
} // namespace

SQInteger sq_concat_chain(SQVM *v, SQObjectPtr *regs, const SQObjectPtr *lits, const SQInstruction *next,
  const SQInstruction *end, unsigned d, const SQObject &a, const SQObject &b)
{
  if (a.tag != OT_STRING && b.tag != OT_STRING)
    return -1;
  char buf[CHAIN_ROOM];
  SQInteger len = 0;
  if (!append_text(buf, len, a) || !append_text(buf, len, b))
    return -1;
  const SQInstruction *p = next;
  for (;;)
  {
    if (p < end && appends_to(*p, d))
    {
      if (!append_text(buf, len, regs[p->_arg1]))
        break;
      p++;
    }
    else if (end - p >= 2 && p->op == _OP_LOAD && p->_arg0 != d && appends_to(p[1], d) &&
             SQUnsignedInteger32(p[1]._arg1) == p->_arg0)
    {
      if (!append_text(buf, len, lits[p->_arg1]))
        break;
      regs[p->_arg0] = lits[p->_arg1];
      p += 2;
    }
    else
      break;
  }
  regs[d] = SQObjectPtr(v, buf, len);
  return p - next;
}
