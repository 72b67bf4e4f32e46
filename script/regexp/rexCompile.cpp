// The pattern compiler: a recursive-descent reader that turns a pattern into
// the node array, with limits on the chain depth and the node count so that
// neither compiling nor matching recurses deeper than the pattern allows.
#include "rexInternal.h"

using namespace sqrex;

namespace
{
// Thrown by the reader and caught at the compile entry, which frees what was
// made; the message is one of the fixed texts below.
struct CompileError
{
  // Points at a string literal, so it outlives the unwinding and can be handed to the caller as it
  // is.
  const SQChar *message;
};

[[noreturn]] void fail(const SQChar *message)
{
  throw CompileError{message};
}

bool is_digit(unsigned char c)
{
  return c >= '0' && c <= '9';
}

bool is_printable(unsigned char c)
{
  return c >= 0x20 && c <= 0x7E;
}

// Decides which quantifier operands take the matcher's one-byte path. Each type accepted here
// needs a case in single_matches, or the quantified node would match nothing.
bool is_single_byte_type(SQInteger t)
{
  return t < 256 || t == NT_ANY || t == NT_CLASS || t == NT_NCLASS || t == NT_CCLASS;
}

// The control byte of \t \n \r \f \v, or -1.
SQInteger control_escape(unsigned char c)
{
  switch (c)
  {
  case 't': return 9;
  case 'n': return 10;
  case 'r': return 13;
  case 'f': return 12;
  case 'v': return 11;
  default: return -1;
  }
}

// Recursive descent: alternation reads sequences, sequence reads an atom with its quantifier, and
// a group atom goes back to alternation. Nodes are passed around by index because the array moves
// when it grows.
class Reader
{
public:
  // p is a reference to x->cursor, so each advance of the reader is written straight into the
  // expression.
  explicit Reader(SQRex *x) : x(x), p(x->cursor) {}

  void compile()
  {
    // The whole pattern is wrapped in a capturing group that takes number 0 before any other is
    // read, which is why matches[0] holds the full match.
    const SQInteger root = newNode(NT_GROUP);
    node(root).right = x->nsubexpr++;
    // Kept in a local until parsing is over: reading the body adds nodes and may move the array,
    // so a node reference taken earlier would dangle.
    const SQInteger body = alternation();
    node(root).left = body;
    // What can be left here is a ')' without its opener, or a second quantifier such as the last
    // star of a**.
    if (*p)
      fail("unexpected character");
    x->first = root;
  }

private:
  SQRex *x;
  const unsigned char *&p;

  // The reference holds only until the next newNode, which may move the array.
  Node &node(SQInteger i) { return x->nodes.data[i]; }

  SQInteger newNode(SQInteger type)
  {
    Buf<Node> &nodes = x->nodes;
    // Doubling works because sqstd_rex_compile reserves at least 4 nodes before the reader starts.
    if (nodes.size == nodes.capacity && !nodes.reserve(x->ctx, nodes.capacity * 2))
      fail("out of memory");
    nodes.data[nodes.size] = Node{type, -1, -1, -1, -1};
    return nodes.size++;
  }

  // Branches nest to the right, so a|b|c becomes OR(a, OR(b, c)) and the matcher tries them from
  // left to right.
  SQInteger alternation()
  {
    SQInteger ret = sequence(true);
    if (*p == '|')
    {
      p++;
      const SQInteger alt = newNode(NT_OR);
      node(alt).left = ret;
      const SQInteger second = alternation();
      node(alt).right = second;
      ret = alt;
    }
    return ret;
  }

  // Recursive so that the depth counts every atom of a chain until the
  // chain's rest has been read.
  SQInteger sequence(bool alternative_start)
  {
    // Taken before the atom so that greedyInfo knows which groups lie inside the operand: for
    // (a(b))* at the start of a pattern it is 1, and nsubexpr is 3 afterwards, giving the range
    // [1, 3).
    const SQInteger sub_before = x->nsubexpr;
    SQInteger ret = atom(alternative_start);
    // From here ret may be the greedy node instead of the atom. The rest of the chain is linked to
    // that node, so the operand keeps next -1 and each iteration ends at its continuation.
    ret = quantifier(ret, sub_before);
    const unsigned char c = *p;
    // A star or plus right after a finished quantifier ends the chain instead of becoming a
    // literal, and compile() or group() then rejects it.
    if (c != 0 && c != '|' && c != ')' && c != '*' && c != '+')
    {
      const SQInteger rest = sequence(false);
      node(ret).next = rest;
    }
    // Undone only after the rest was read, so a flat chain counts like nesting: 200 atoms in a row
    // pass and the 201st fails in atom().
    x->depth--;
    return ret;
  }

  SQInteger atom(bool alternative_start)
  {
    if (x->depth >= MAX_PARSE_DEPTH)
      fail("pattern exceeds maximum allowed nesting depth");
    if (x->nodes.size > MAX_NODES)
      fail("pattern too complex");
    x->depth++;
    const unsigned char c = *p;
    switch (c)
    {
    case '^':
      // An anchor only as the first atom of a pattern, group or branch. In a^b it falls through to
      // the default path and is a literal byte.
      if (!alternative_start)
        break;
      p++;
      return newNode(NT_BOL);
    case '$':
      p++;
      return newNode(NT_EOL);
    case '(':
      return group();
    case '.':
      p++;
      return newNode(NT_ANY);
    case '[':
      p++;
      return bracketClass();
    case '\\':
      p++;
      return escape();
    default:
      break;
    }
    // Also catches the terminating zero, so an empty pattern or one ending in '|' fails here.
    // Other bytes outside 0x20..0x7E can be written after a backslash.
    if (!is_printable(c))
      fail("letter expected");
    p++;
    return newNode(c);
  }

  SQInteger group()
  {
    p++;
    SQInteger g;
    if (*p == '?')
    {
      p++;
      if (*p != ':')
        fail("expected paren");
      p++;
      g = newNode(NT_NOCAPTURE);
    }
    else
    {
      g = newNode(NT_GROUP);
      // The number is taken before the body is read, so groups are numbered by their opening
      // parentheses, outer before inner.
      node(g).right = x->nsubexpr++;
    }
    const SQInteger body = alternation();
    node(g).left = body;
    if (*p != ')')
      fail("expected paren");
    p++;
    return g;
  }

  SQInteger escape()
  {
    const unsigned char c = *p;
    if (!c)
      fail("letter expected for argument of escape sequence");
    p++;
    if (SQInteger ctl = control_escape(c); ctl >= 0)
      return newNode(ctl);
    if (c == 'b' || c == 'B')
    {
      const SQInteger n = newNode(NT_WORDB);
      node(n).left = c;
      return n;
    }
    if (c == 'm')
    {
      const unsigned char open = p[0];
      // Tests the first byte before looking at the second, so a pattern that ends after \m is not
      // read past its terminator.
      if (!open || !p[1])
        fail("balanced chars expected");
      const unsigned char close = p[1];
      // balanced_end tests for the closing byte first, so with equal bytes it could never count a
      // nested opening.
      if (open == close)
        fail("open/close char can't be the same");
      p += 2;
      const SQInteger n = newNode(NT_MB);
      node(n).left = open;
      node(n).right = close;
      return n;
    }
    // Rejected rather than read as a literal digit; \0 is not covered and gives the byte '0'.
    if (c >= '1' && c <= '9')
      fail("backreferences are not supported");
    if (is_class_letter(c))
    {
      const SQInteger n = newNode(NT_CCLASS);
      node(n).left = c;
      return n;
    }
    return newNode(c);
  }

  // An item after a backslash inside a class: \b, \B, digits and \m stand
  // for themselves there.
  SQInteger classEscapeItem()
  {
    const unsigned char c = *p;
    if (!c)
      fail("letter expected for argument of escape sequence");
    p++;
    if (SQInteger ctl = control_escape(c); ctl >= 0)
      return newNode(ctl);
    if (is_class_letter(c))
    {
      const SQInteger n = newNode(NT_CCLASS);
      node(n).left = c;
      return n;
    }
    return newNode(c);
  }

  // Returns the byte itself and makes no node, because the range is stored in the node of its low
  // end. A class letter after the backslash counts as a plain byte, so [a-\d] spans a to d.
  unsigned char rangeHighEnd()
  {
    unsigned char c = *p;
    if (c == '\\')
    {
      p++;
      c = *p;
      if (!c)
        fail("letter expected for argument of escape sequence");
      p++;
      const SQInteger ctl = control_escape(c);
      return ctl >= 0 ? static_cast<unsigned char>(ctl) : c;
    }
    if (!is_printable(c))
      fail("letter expected");
    p++;
    return c;
  }

  SQInteger bracketClass()
  {
    SQInteger type = NT_CLASS;
    if (*p == '^')
    {
      p++;
      type = NT_NCLASS;
    }
    const SQInteger cls = newNode(type);
    // A ']' in first place does not stand for itself; it has to be written as \].
    if (*p == ']')
      fail("empty class");
    SQInteger first = -1, last = -1;
    bool single_before = false; // the last item is one byte or a class escape, not a range
    while (*p != ']')
    {
      if (!*p)
        fail("unterminated character class");
      // A dash makes a range only after a single item. At the start of a class, or right after a
      // finished range as in [a-c-e], it is a literal.
      if (*p == '-' && single_before)
      {
        p++;
        if (*p == ']')
          fail("unfinished range");
        if (node(last).type == NT_CCLASS)
          fail("cannot use character classes in ranges");
        if (!*p)
          fail("unterminated character class");
        const SQInteger low = node(last).type;
        const SQInteger high = rangeHighEnd();
        if (high < low)
          fail("invalid range");
        // Turns the low end's node into the range in place. It is the last item, so its next is
        // still -1 and the links to it stay valid.
        node(last) = Node{NT_RANGE, low, high, -1, -1};
        single_before = false;
        continue;
      }
      SQInteger item;
      if (*p == '\\')
      {
        p++;
        item = classEscapeItem();
      }
      else
      {
        if (!is_printable(*p))
          fail("letter expected");
        item = newNode(*p++);
      }
      if (last < 0)
        first = item;
      else
        node(last).next = item;
      last = item;
      single_before = true;
    }
    p++;
    node(cls).left = first;
    // The set holds the listed bytes for a negated class too; single_matches does the negation.
    node(cls).aux = classSet(first);
    return cls;
  }

  SQInteger classSet(SQInteger item)
  {
    Buf<ByteSet> &sets = x->classSets;
    if (sets.size == sets.capacity && !sets.reserve(x->ctx, sets.capacity ? sets.capacity * 2 : 4))
      fail("out of memory");
    ByteSet set{};
    for (; item >= 0; item = node(item).next)
    {
      const Node &n = node(item);
      // The counter is wider than a byte on purpose: with a range ending at 255 an unsigned char
      // would wrap to 0 and the loop would not end.
      if (n.type == NT_RANGE)
        for (SQInteger c = n.left; c <= n.right; c++)
          set.add(static_cast<unsigned char>(c));
      else if (n.type == NT_CCLASS)
      {
        for (int c = 0; c < 256; c++)
          if (class_escape_matches(static_cast<unsigned char>(n.left), static_cast<unsigned char>(c)))
            set.add(static_cast<unsigned char>(c));
      }
      else
        set.add(static_cast<unsigned char>(n.type));
    }
    sets.data[sets.size] = set;
    return sets.size++;
  }

  SQInteger number()
  {
    SQInteger value = 0;
    int digits = 0;
    while (is_digit(*p))
    {
      // At most nine digits keep value below 1000000000, so the arithmetic cannot overflow.
      // Leading zeros count as digits too.
      if (++digits > 9)
        fail("overflow in numeric constant");
      value = value * 10 + (*p++ - '0');
    }
    // The limit stays one below QUANT_UNBOUNDED, so a written maximum is not mistaken for "no
    // limit" and both bounds fit in 16 bits.
    if (value > MAX_QUANT_VALUE)
      fail("quantifier value too large");
    return value;
  }

  // Returns the operand itself when no quantifier follows, otherwise a new greedy node that owns
  // it.
  SQInteger quantifier(SQInteger operand, SQInteger sub_before)
  {
    SQInteger min, max;
    switch (*p)
    {
    case '*':
      min = 0, max = QUANT_UNBOUNDED, p++;
      break;
    case '+':
      min = 1, max = QUANT_UNBOUNDED, p++;
      break;
    case '?':
      min = 0, max = 1, p++;
      break;
    case '{':
      p++;
      if (!is_digit(*p))
        fail("number expected");
      min = number();
      if (*p == '}')
      {
        max = min;
        p++;
      }
      else if (*p == ',')
      {
        p++;
        if (*p == '}')
          max = QUANT_UNBOUNDED;
        else
        {
          if (!is_digit(*p))
            fail("number expected");
          max = number();
          if (*p != '}')
            fail("expected paren");
          if (max < min)
            fail("invalid quantifier range: min > max");
        }
        p++;
      }
      else
        fail(", or } expected");
      break;
    default:
      return operand;
    }
    if (*p == '?')
      fail("lazy quantifiers are not supported");
    const SQInteger g = newNode(NT_GREEDY);
    node(g).left = operand;
    // {2,5} is stored as 2 * 65536 + 5 = 131077; the matcher gets 2 back with >> 16 and 5 with &
    // 0xFFFF.
    node(g).right = min * 65536 + max;
    node(g).aux = greedyInfo(operand, sub_before);
    return g;
  }

  // Goes down through groups whose body is a single node. (?:([0-9]))+ passes the outer group,
  // notes the capturing one as singleGroup and ends at the class as singleNode. With ((a))* the
  // second capturing group stops the walk, so both fields stay -1 and the general path is used.
  SQInteger greedyInfo(SQInteger operand, SQInteger sub_before)
  {
    GreedyInfo info{sub_before, x->nsubexpr, -1, -1};
    SQInteger n = operand;
    for (;;)
    {
      const Node &w = node(n);
      if (w.type == NT_NOCAPTURE && node(w.left).next < 0)
        n = w.left;
      else if (w.type == NT_GROUP && info.singleGroup < 0 && node(w.left).next < 0)
      {
        info.singleGroup = w.right;
        n = w.left;
      }
      else
        break;
    }
    if (is_single_byte_type(node(n).type))
      info.singleNode = n;
    else
      info.singleGroup = -1;
    Buf<GreedyInfo> &infos = x->greedyInfo;
    if (infos.size == infos.capacity && !infos.reserve(x->ctx, infos.capacity ? infos.capacity * 2 : 4))
      fail("out of memory");
    infos.data[infos.size] = info;
    return infos.size++;
  }
};

// The size of matches is worked out from nsubexpr, so that count must not change once the slots
// are allocated.
void free_parts(SQRex *x)
{
  x->nodes.release(x->ctx);
  x->classSets.release(x->ctx);
  x->greedyInfo.release(x->ctx);
  x->positions.release(x->ctx);
  x->saved.release(x->ctx);
  sq_vm_free(x->ctx, x->matches, SQUnsignedInteger(x->nsubexpr) * sizeof(SQRexMatch));
  x->matches = nullptr;
}
} // namespace

// On success the caller owns the result and releases it with sqstd_rex_free. On failure the result
// is null and error, if given, receives the message.
SQRex *sqstd_rex_compile(SQAllocContext *ctx, const SQChar *pattern, const SQChar **error)
{
  auto *x = static_cast<SQRex *>(sq_vm_malloc(ctx, sizeof(SQRex)));
  if (!x)
  {
    if (error)
      *error = "out of memory";
    return nullptr;
  }
  *x = SQRex{};
  x->ctx = ctx;
  x->first = -1;
  x->cursor = reinterpret_cast<const unsigned char *>(pattern);
  const SQInteger len = SQInteger(strlen(pattern));
  // The expression is raw allocator memory that no destructor cleans up, so the handler has to
  // free its parts and then the block itself.
  try
  {
    if (!x->nodes.reserve(ctx, len < 4 ? 4 : len))
      fail("out of memory");
    Reader(x).compile();
    // Done after parsing because the number of groups is known only then. Group 0 makes it at
    // least 1.
    x->matches = static_cast<SQRexMatch *>(sq_vm_malloc(ctx, SQUnsignedInteger(x->nsubexpr) * sizeof(SQRexMatch)));
    if (!x->matches)
      fail("out of memory");
    memset(x->matches, 0, SQUnsignedInteger(x->nsubexpr) * sizeof(SQRexMatch));
  }
  catch (const CompileError &e)
  {
    if (error)
      *error = e.message;
    free_parts(x);
    sq_vm_free(ctx, x, sizeof(SQRex));
    return nullptr;
  }
  // The cursor points into the caller's pattern, which the expression does not need after
  // compiling.
  x->cursor = nullptr;
  return x;
}

void sqstd_rex_free(SQRex *exp)
{
  if (!exp)
    return;
  SQAllocContext *ctx = exp->ctx;
  free_parts(exp);
  sq_vm_free(ctx, exp, sizeof(SQRex));
}
