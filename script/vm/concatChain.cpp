// Folds a run of string additions into one string, and a table get keyed
// by it into a lookup by text. Each folded step is one the general
// operation could not fail or call out from (a plain text onto a string, a
// slot the table holds itself), so errors, metamethods, delegates and
// _tostring calls all stay with the single instructions.
#include "concatChain.h"

#include "memberKeys.h"
#include "plainText.h"

#include <nuvel/sharedState.h>
#include <nuvel/string.h>
#include <nuvel/table.h>
#include <nuvel/weakRef.h>

#include <cstring>

namespace
{
// Longer joins stop folding where they reach it; the rest runs unfolded.
constexpr SQInteger CHAIN_ROOM = 256;

// Most pieces are a few bytes: copied in fixed-size steps, not through a
// call of memcpy.
[[gnu::always_inline]] inline void copy_short(char *d, const char *s, SQInteger n)
{
  if (n >= 32)
  {
    memcpy(d, s, size_t(n));
    return;
  }
  if (n & 16)
  {
    memcpy(d, s, 16);
    d += 16;
    s += 16;
  }
  if (n & 8)
  {
    memcpy(d, s, 8);
    d += 8;
    s += 8;
  }
  if (n & 4)
  {
    memcpy(d, s, 4);
    d += 4;
    s += 4;
  }
  if (n & 2)
  {
    memcpy(d, s, 2);
    d += 2;
    s += 2;
  }
  if (n & 1)
    *d = *s;
}

// Appends the text of o when o is a string or a plain value and fits.
[[gnu::always_inline]] inline bool append_text(char *buf, SQInteger &len, const SQObject &o)
{
  if (o.tag == OT_STRING)
  {
    SQInteger n = o.val.pString->len;
    if (n > CHAIN_ROOM - len)
      return false;
    copy_short(buf + len, o.val.pString->Chars(), n);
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

// The node of table t whose key is the string of these bytes, found by
// text: strings are interned, so this is the node the string would find.
SQTable::Node *node_by_text(const SQTable *t, const char *text, SQInteger len)
{
  SQHash h = sq_string_hash(text, SQUnsignedInteger(len), t->sharedState->stringSeed);
  for (SQTable::Node *n = &t->nodes[SQUnsignedInteger32(h) & t->nodeMask]; n; n = n->next)
  {
    if (n->key.tag != OT_STRING)
      continue;
    const SQString *k = n->key.val.pString;
    if (k->hash == h && k->len == len && memcmp(k->Chars(), text, size_t(len)) == 0)
      return n;
  }
  return nullptr;
}

bool appends_to(const SQInstruction &ins, unsigned d)
{
  return ins.op == _OP_ADD && ins._arg0 == d && ins._arg2 == d && SQUnsignedInteger32(ins._arg1) != d;
}
} // namespace

SQInteger sq_add_run(SQVM *v, SQObjectPtr *regs, const SQObjectPtr *lits, const SQInstruction *next,
  SQFunctionProto *proto, uint64_t word)
{
  unsigned d = unsigned((word >> 40) & 0xFF);
  const SQObjectPtr &a = regs[(word >> 48) & 0xFF], &b = regs[uint32_t(word)];
  char buf[CHAIN_ROOM];
  SQInteger len = 0;
  if ((a.tag != OT_STRING && b.tag != OT_STRING) || !append_text(buf, len, a) || !append_text(buf, len, b))
    return v->ARITH_OP('+', regs[d], a, b) ? 0 : -1;
  const SQInstruction *p = next, *end = proto->Instructions() + proto->nInstructions;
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
  // `t[a + b]` with the sum's register taking the result: a slot of the
  // table itself is found by the text, and the key, never needed, is not
  // made (the GET's own fast path, without the string table).
  if (p < end && p->op == _OP_GET && p->_arg0 == d && SQUnsignedInteger32(p->_arg1) == d && p->_arg2 != d &&
      regs[p->_arg2].tag == OT_TABLE && !(p->_arg3 & SQ_LOOKUP_TYPE_METHODS_ONLY))
  {
    const SQObjectPtr &t = regs[p->_arg2];
    if (SQTable::Node *n = node_by_text(t.val.pTable, buf, len))
    {
      SQObjectPtr value(sq_real_value(n->val));
      if (sq_is_immutable(t))
        sq_mark_immutable(value);
      regs[d] = std::move(value);
      return p + 1 - next;
    }
  }
  regs[d] = SQObjectPtr(v, buf, len);
  return p - next;
}
