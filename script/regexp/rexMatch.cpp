// The matcher: walks node chains with explicit continuations so every
// alternation and quantifier can backtrack. Native recursion follows the
// pattern's structure; quantifier iterations live on the position stack.
// Every node entry, continuation hop and scanned byte costs one step of the
// budget, so each match or search ends.
#include "rexInternal.h"

using namespace sqrex;

namespace
{
enum ContKind : SQInteger
{
  CONT_CHAIN = -1, // go on with a node chain
  CONT_STOP = -2,  // stop here: yields one way an operand matches
  CONT_END = -3,   // the match must end at the end of the subject
  // 0 and above: close that subexpression
};

// A linked list of what remains to be matched. The entries are locals of the calls that are still
// running, so a pointer to one must not be kept after its function returns.
struct Cont
{
  SQInteger kind;
  SQInteger node;
  const Cont *next;
  mutable const unsigned char *stop; // where a stop-here continuation succeeded
};

// Once aborted is set each further step fails, which unwinds the whole recursion. Callers see a
// plain false, so loops that would try another way must look at aborted first.
bool step(SQRex *x)
{
  if (x->aborted)
    return false;
  if (x->budget <= 0)
  {
    x->aborted = true;
    return false;
  }
  x->budget--;
  return true;
}

// Returns false so that callers can return it directly. Running out of memory or stack room thus
// ends as an abort and not as "no match".
bool abort_match(SQRex *x)
{
  x->aborted = true;
  return false;
}

// '.' accepts any byte, newline included. The caller has already checked that c lies before eol.
bool single_matches(SQRex *x, const Node &n, unsigned char c)
{
  if (n.type < 256)
    return n.type == c;
  switch (n.type)
  {
  case NT_ANY: return true;
  case NT_CLASS: return x->classSets.data[n.aux].has(c);
  case NT_NCLASS: return !x->classSets.data[n.aux].has(c);
  case NT_CCLASS: return class_escape_matches(static_cast<unsigned char>(n.left), c);
  default: return false;
  }
}

bool match(SQRex *x, SQInteger node, const unsigned char *pos, const Cont *cont);
bool apply(SQRex *x, const Cont *cont, const unsigned char *pos);

// The chain after a node, then the continuation.
bool rest(SQRex *x, SQInteger next, const unsigned char *pos, const Cont *cont)
{
  return next < 0 ? apply(x, cont, pos) : match(x, next, pos, cont);
}

bool apply(SQRex *x, const Cont *cont, const unsigned char *pos)
{
  // No continuation means the match may end anywhere, which is how a search calls match().
  if (!cont)
    return true;
  if (!step(x))
    return false;
  switch (cont->kind)
  {
  case CONT_END:
    // A false here sends the matcher back for another way: a|ab against "ab" first ends after one
    // byte, is refused, and then succeeds with the second branch.
    return pos == x->eol;
  case CONT_STOP:
    // Refusing the first k ways makes match() backtrack into the next one. For a|ab on "ab" with k
    // = 1, the end after "a" is turned down and the end after "ab" is recorded.
    if (x->counter == 0)
    {
      cont->stop = pos;
      return true;
    }
    x->counter--;
    return false;
  case CONT_CHAIN:
    return match(x, cont->node, pos, cont->next);
  default:
  {
    SQRexMatch &slot = x->matches[cont->kind];
    // Only the length is set and put back here; the group's begin belongs to the NT_GROUP case of
    // match(), which set it on entry.
    const SQInteger old = slot.len;
    slot.len = pos - reinterpret_cast<const unsigned char *>(slot.begin);
    if (rest(x, cont->node, pos, cont->next))
      return true;
    x->matches[cont->kind].len = old;
    return false;
  }
  }
}

// The end of a \m pair starting at pos, or null.
const unsigned char *balanced_end(SQRex *x, const Node &n, const unsigned char *pos)
{
  // Counts nesting from the opening byte. With \m() on "(a(b)c)d" the level goes 1, 2, 1, 0 and
  // the result is pos + 7, just past the last ')'. Null also comes back when the budget runs out.
  if (pos >= x->eol || *pos != n.left || pos + 1 >= x->eol)
    return nullptr;
  SQInteger level = 1;
  for (const unsigned char *s = pos + 1; s < x->eol; s++)
  {
    if (!step(x))
      return nullptr;
    if (*s == n.right)
    {
      if (--level == 0)
        return s + 1;
    }
    else if (*s == n.left)
      level++;
  }
  return nullptr;
}

// Matches the operand from start with the stop-here continuation, taking
// its k-th way (0 = the first); the caller's counter is kept.
bool run_operand(SQRex *x, SQInteger operand, const unsigned char *start, SQInteger k, const unsigned char *&end)
{
  // Quantifiers inside the operand call this function too, so each call has to put back the
  // counter of the one around it.
  const SQInteger outer = x->counter;
  x->counter = k;
  Cont stop{CONT_STOP, -1, nullptr, nullptr};
  const bool ok = match(x, operand, start, &stop);
  x->counter = outer;
  if (ok)
    end = stop.stop;
  return ok;
}

bool push_position(SQRex *x, const unsigned char *end, SQInteger alt)
{
  Buf<Position> &ps = x->positions;
  if (ps.size > MAX_POSITION_INDEX)
    return abort_match(x);
  if (ps.size == ps.capacity && !ps.reserve(x->ctx, ps.capacity ? ps.capacity * 2 : INITIAL_POSITIONS))
    return abort_match(x);
  ps.data[ps.size++] = Position{end, alt};
  return true;
}

// Each iteration is exactly one byte, so a count replaces the position stack. For a{2,3} on "aaaa"
// the run is 3, and the rest is tried at pos + 3, then at pos + 2.
bool greedy_single(SQRex *x, const Node &g, const GreedyInfo &info, const unsigned char *pos, const Cont *cont)
{
  const SQInteger min = g.right >> 16, max = g.right & 0xFFFF;
  const Node op = x->nodes.data[info.singleNode];
  // Bounded by the bytes left, so pos[run] does not read past the end of the subject.
  SQInteger limit = x->eol - pos;
  if (max != QUANT_UNBOUNDED && max < limit)
    limit = max;
  SQInteger run = 0;
  while (run < limit && single_matches(x, op, pos[run]))
  {
    if (!step(x))
      return false;
    run++;
  }
  if (run < min)
    return false;
  const SQInteger grp = info.singleGroup;
  const SQRexMatch old = grp >= 0 ? x->matches[grp] : SQRexMatch{};
  for (SQInteger n = run; n >= min; n--)
  {
    // A repeated group reports its last iteration, the byte before pos + n. With zero iterations
    // it is set to null.
    if (grp >= 0)
      x->matches[grp] = n > 0 ? SQRexMatch{reinterpret_cast<const SQChar *>(pos + n - 1), 1} : SQRexMatch{nullptr, 0};
    if (rest(x, g.next, pos + n, cont))
      return true;
    if (x->aborted)
      break;
  }
  if (grp >= 0)
    x->matches[grp] = old;
  return false;
}

// The iterations of a general quantifier on the position stack above base:
// extend greedily, try the rest, backtrack the last iteration to its next
// way, drop it when it has none.
bool greedy_iterate(SQRex *x, const Node &g, SQInteger base, const unsigned char *pos, const Cont *cont)
{
  const SQInteger min = g.right >> 16, max = g.right & 0xFFFF;
  const bool unbounded = max == QUANT_UNBOUNDED;
  Buf<Position> &ps = x->positions;
  auto count = [&] { return ps.size - base; };
  // Iteration i starts where iteration i - 1 ended, and the first one starts at pos.
  auto end_after = [&](SQInteger i) { return i == 0 ? pos : ps.data[base + i - 1].end; };
  // An iteration that consumed nothing stands for all those still missing.
  auto fill = [&](const unsigned char *at, SQInteger alt) {
    while (count() < min)
      if (!push_position(x, at, alt))
        return false;
    return true;
  };

  bool extend = true;
  for (;;)
  {
    // Takes as many iterations as possible, each in its first way, before the rest of the pattern
    // is tried.
    while (extend && (unbounded || count() < max))
    {
      const unsigned char *start = end_after(count()), *end;
      if (!run_operand(x, g.left, start, 0, end))
      {
        if (x->aborted)
          return false;
        break;
      }
      if (!push_position(x, end, 0))
        return false;
      // Another iteration from the same place would be empty again, and an unbounded quantifier
      // would not stop. For (a*){3} on an empty subject the first one ends where it began and
      // fill() adds the other two.
      if (end == start)
      {
        if (!fill(end, 0))
          return false;
        break;
      }
    }
    extend = false;
    if (count() >= min)
    {
      if (rest(x, g.next, end_after(count()), cont))
        return true;
      if (x->aborted)
        return false;
    }
    if (count() == 0)
      return false;
    const SQInteger i = count() - 1;
    const unsigned char *start = end_after(i), *end;
    // The same start with the next way. For (?:a|ab)+c on "abc" the first iteration ends after
    // "a", c fails against b, way 1 ends after "ab", and then c matches.
    const SQInteger alt = ps.data[base + i].alt + 1;
    if (run_operand(x, g.left, start, alt, end))
    {
      ps.data[base + i] = Position{end, alt};
      if (end == start)
      {
        if (!fill(end, alt))
          return false;
      }
      else
        extend = true;
    }
    else
    {
      if (x->aborted)
        return false;
      // This iteration has no ways left. The next round tries the rest with one fewer, without
      // extending again.
      ps.size--;
    }
  }
}

bool greedy(SQRex *x, const Node &g, const unsigned char *pos, const Cont *cont)
{
  const GreedyInfo info = x->greedyInfo.data[g.aux];
  if (info.singleNode >= 0)
    return greedy_single(x, g, info, pos, cont);

  // Both stacks are shared with quantifiers nested in the operand or reached through the rest.
  // Each call works above its own base and cuts back to it before returning.
  const SQInteger base = x->positions.size, save_base = x->saved.size;
  const SQInteger nsave = info.hi - info.lo;
  if (nsave > 0)
  {
    Buf<SQRexMatch> &sv = x->saved;
    if (save_base + nsave > MAX_SAVED_SLOTS)
      return abort_match(x);
    SQInteger cap = sv.capacity ? sv.capacity : INITIAL_POSITIONS;
    while (cap < save_base + nsave)
      cap *= 2;
    if (!sv.reserve(x->ctx, cap))
      return abort_match(x);
    memcpy(sv.data + save_base, x->matches + info.lo, SQUnsignedInteger(nsave) * sizeof(SQRexMatch));
    sv.size += nsave;
  }
  bool ok = greedy_iterate(x, g, base, pos, cont);
  // Puts back the captures from before the quantifier, whether or not it matched, since trial
  // iterations wrote over them. The data pointer is read again because nested calls may have moved
  // the buffer.
  if (nsave > 0)
    memcpy(x->matches + info.lo, x->saved.data + save_base, SQUnsignedInteger(nsave) * sizeof(SQRexMatch));
  // The groups inside the operand end up holding what their last iteration
  // matched: replay the recorded iterations in order.
  for (SQInteger i = 0; ok && base + i < x->positions.size; i++)
  {
    const unsigned char *start = i == 0 ? pos : x->positions.data[base + i - 1].end, *end;
    // The recorded way leads to the same end as before. Replaying spends budget too, so ok can
    // still turn false here.
    ok = run_operand(x, g.left, start, x->positions.data[base + i].alt, end);
  }
  x->positions.size = base;
  x->saved.size = save_base;
  return ok;
}

// True means that the node, its chain and the whole continuation matched, not just this node.
// Single bytes and assertions stay in the loop; branches, groups and quantifiers recurse.
bool match(SQRex *x, SQInteger node, const unsigned char *pos, const Cont *cont)
{
  if (!step(x))
    return false;
  for (;;)
  {
    if (node < 0)
      return apply(x, cont, pos);
    const Node n = x->nodes.data[node];
    if (n.type < 256 || n.type == NT_ANY || n.type == NT_CLASS || n.type == NT_NCLASS || n.type == NT_CCLASS)
    {
      if (pos >= x->eol || !single_matches(x, n, *pos))
        return false;
      pos++;
      node = n.next;
      continue;
    }
    switch (n.type)
    {
    case NT_EOL:
      if (pos != x->eol)
        return false;
      break;
    case NT_BOL:
      // bol is where the searched range begins, so in a search from a later offset '^' matches at
      // that offset and \b sees no byte before it.
      if (pos != x->bol)
        return false;
      break;
    case NT_WORDB:
    {
      const bool before = pos > x->bol && is_word_byte(pos[-1]);
      const bool at = pos < x->eol && is_word_byte(*pos);
      // \b needs the two sides to differ and \B needs them to be equal; the edges of the subject
      // count as non-word.
      if ((before != at) != (n.left == 'b'))
        return false;
      break;
    }
    case NT_MB:
      pos = balanced_end(x, n, pos);
      if (!pos)
        return false;
      break;
    case NT_OR:
    {
      const Cont after{CONT_CHAIN, n.next, cont, nullptr};
      // With nothing after the alternation the outer continuation is passed on directly, which
      // saves one hop and its step.
      const Cont *k = n.next < 0 ? cont : &after;
      if (match(x, n.left, pos, k))
        return true;
      if (x->aborted)
        return false;
      return match(x, n.right, pos, k);
    }
    case NT_GROUP:
    {
      SQRexMatch &slot = x->matches[n.right];
      const SQRexMatch old = slot;
      // Only begin is set now. The close continuation fills in the length when the body ends, and
      // the saved slot comes back if anything later fails.
      slot.begin = reinterpret_cast<const SQChar *>(pos);
      const Cont close{n.right, n.next, cont, nullptr};
      if (match(x, n.left, pos, &close))
        return true;
      x->matches[n.right] = old;
      return false;
    }
    case NT_NOCAPTURE:
    {
      const Cont after{CONT_CHAIN, n.next, cont, nullptr};
      return match(x, n.left, pos, n.next < 0 ? cont : &after);
    }
    case NT_GREEDY:
      // greedy() matches the chain after the quantifier itself, so the loop must not go on to
      // n.next.
      return greedy(x, n, pos, cont);
    default:
      return false;
    }
    node = n.next;
  }
}

SQInteger budget_for(SQInteger len)
{
  // 4 * 8192 * 8192 is 268435456, so the cap joins the curve without a jump and long subjects
  // cannot overflow the square. A length of 100 gives 6400 + 40000 + 1000000 = 1046400 steps.
  const SQInteger quadratic = len < 8192 ? 4 * len * len : SQInteger(268435456);
  return 64 * len + quadratic + 1000000;
}

// Clears what an earlier call left, an abort included, so one expression can be used again. This
// state lives in the expression, so two matches must not run on it at once.
void begin_match(SQRex *x, const unsigned char *bol, const unsigned char *eol)
{
  x->bol = bol;
  x->eol = eol;
  x->aborted = false;
  x->counter = 0;
  x->budget = budget_for(eol - bol);
  x->positions.size = 0;
  x->saved.size = 0;
  memset(x->matches, 0, SQUnsignedInteger(x->nsubexpr) * sizeof(SQRexMatch));
}

// Stacks that grew large are given back; small ones stay for the next call.
void end_match(SQRex *x)
{
  if (x->positions.capacity > KEEP_CAPACITY)
    x->positions.release(x->ctx);
  if (x->saved.capacity > KEEP_CAPACITY)
    x->saved.release(x->ctx);
}
} // namespace

// Succeeds only if the pattern covers the whole text, which ends at its first zero byte.
SQBool sqstd_rex_match(SQRex *exp, const SQChar *text)
{
  const auto *t = reinterpret_cast<const unsigned char *>(text);
  begin_match(exp, t, t + strlen(text));
  const Cont end{CONT_END, -1, nullptr, nullptr};
  const bool ok = match(exp, exp->first, t, &end);
  end_match(exp);
  return ok;
}

// Tries each start from left to right, so b+ on "abbc" gives begin 1 and end 3. One budget covers
// all the starts. The out pointers are written only when a match is found.
SQBool sqstd_rex_searchrange(SQRex *exp, const SQChar *text_begin, const SQChar *text_end, const SQChar **out_begin,
                             const SQChar **out_end)
{
  if (text_end < text_begin)
    return false;
  const auto *b = reinterpret_cast<const unsigned char *>(text_begin);
  const auto *e = reinterpret_cast<const unsigned char *>(text_end);
  begin_match(exp, b, e);
  bool found = false;
  // The position at the end is tried too, so an empty match or '$' can succeed there, even in an
  // empty range.
  for (SQInteger at = 0; at <= e - b; at++)
  {
    if (match(exp, exp->first, b + at, nullptr))
    {
      found = true;
      if (out_begin)
        *out_begin = exp->matches[0].begin;
      if (out_end)
        *out_end = exp->matches[0].begin + exp->matches[0].len;
      break;
    }
    // The result is then false just as for no match; callers tell the two apart with
    // sqstd_rex_aborted.
    if (exp->aborted)
      break;
  }
  end_match(exp);
  return found;
}

SQBool sqstd_rex_search(SQRex *exp, const SQChar *text, const SQChar **out_begin, const SQChar **out_end)
{
  return sqstd_rex_searchrange(exp, text, text + strlen(text), out_begin, out_end);
}

SQInteger sqstd_rex_getsubexpcount(SQRex *exp)
{
  return exp->nsubexpr;
}

// Number 0 is the whole match. The slot points into the subject, so it is usable only while the
// caller keeps that text. An unknown number leaves subexp untouched.
SQBool sqstd_rex_getsubexp(SQRex *exp, SQInteger n, SQRexMatch *subexp)
{
  if (n < 0 || n >= exp->nsubexpr)
    return false;
  *subexp = exp->matches[n];
  return true;
}

SQBool sqstd_rex_aborted(SQRex *exp)
{
  return exp->aborted;
}
