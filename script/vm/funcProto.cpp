// Function prototypes: the one-block layout, the line block and its lookup.
#include <nuvel/funcProto.h>
#include <nuvel/sharedState.h>
#include <nuvel/string.h>

#include <algorithm>
#include <cassert>
#include <charconv>
#include <cstring>

namespace
{
// Rounds up to a multiple of 8: 13 becomes 16, and 16 stays 16.
constexpr SQUnsignedInteger round8(SQUnsignedInteger n) { return (n + 7) & ~SQUnsignedInteger(7); }

// Byte offsets from the start of the block, which begins with the SQFunctionProto itself; total is
// the size of the whole block. The order of the fields is not the order in memory, which layout_of
// sets.
struct ProtoLayout
{
  SQUnsignedInteger instructions, literals, parameters, functions, staticMemos, outerValues, lineInfos,
      localVarInfos, defaultParams, paramTypeMasks, total;
};

// The one place that decides where each array lies, used both to size a block and to fill it. No
// padding goes between arrays, so their order has to keep them aligned: the 32-bit masks and
// default parameters follow the arrays of objects, and the line block, read bytewise, comes last.
// With three parameters and one default, the masks take 12 bytes and the default 4, so the line
// block starts 16 bytes after the masks.
ProtoLayout layout_of(SQInteger ni, SQInteger nl, SQInteger np, SQInteger nf, SQInteger no, SQInteger nli, bool compact,
                      SQInteger nlv, SQInteger nd, SQInteger ns)
{
  ProtoLayout l;
  SQUnsignedInteger at = sizeof(SQFunctionProto);
  auto take = [&at](SQUnsignedInteger bytes) {
    SQUnsignedInteger here = at;
    at += bytes;
    return here;
  };
  l.instructions = take(SQUnsignedInteger(ni) * sizeof(SQInstruction));
  l.literals = take(SQUnsignedInteger(nl) * sizeof(SQObjectPtr));
  l.parameters = take(SQUnsignedInteger(np) * sizeof(SQObjectPtr));
  l.functions = take(SQUnsignedInteger(nf) * sizeof(SQObjectPtr));
  l.staticMemos = take(SQUnsignedInteger(ns) * sizeof(SQObjectPtr));
  l.outerValues = take(SQUnsignedInteger(no) * sizeof(SQOuterVar));
  l.localVarInfos = take(SQUnsignedInteger(nlv) * sizeof(SQLocalVarInfo));
  // the record finds these three from the counts: ParamTypeMasks(), DefaultParams(), LineBlock()
  l.paramTypeMasks = take(SQUnsignedInteger(np) * sizeof(SQUnsignedInteger32));
  l.defaultParams = take(SQUnsignedInteger(nd) * sizeof(SQInt32));
  l.lineInfos = take(sq_line_block_size(nli, compact));
  l.total = at;
  return l;
}

// The block is raw memory, so each element has to be constructed before anything is assigned to
// it: an assignment would first treat the garbage there as an old value.
template <class T> T *construct_array(unsigned char *block, SQUnsignedInteger offset, SQInteger n)
{
  T *p = reinterpret_cast<T *>(block + offset);
  for (SQInteger i = 0; i < n; i++)
    new (&p[i]) T();
  return p;
}

// Runs destructors only; the memory goes with the whole block.
template <class T> void destroy_array(T *p, SQInteger n)
{
  for (SQInteger i = 0; i < n; i++)
    p[i].~T();
}

// Copies through memcpy because the line block has no promised alignment.
SQUnsignedInteger32 read32(const unsigned char *p)
{
  SQUnsignedInteger32 v;
  memcpy(&v, p, sizeof(v));
  return v;
}

void write32(unsigned char *p, SQUnsignedInteger32 v) { memcpy(p, &v, sizeof(v)); }
} // namespace

// A 4-byte header word, then 2 bytes an entry in the compact form or 8 in the wide one. Five
// entries take 14 bytes rounded to 16, or 44 rounded to 48.
SQUnsignedInteger sq_line_block_size(SQInteger nlineinfos, bool compact_lines)
{
  return round8(4 + SQUnsignedInteger(nlineinfos) * (compact_lines ? 2 : 8));
}

SQUnsignedInteger sq_func_proto_size(SQInteger ninstructions, SQInteger nliterals, SQInteger nparameters,
                                     SQInteger nfunctions, SQInteger noutervalues, SQInteger nlineinfos,
                                     bool compact_lines, SQInteger nlocalvarinfos, SQInteger ndefaultparams,
                                     SQInteger nstaticmemos)
{
  return layout_of(ninstructions, nliterals, nparameters, nfunctions, noutervalues, nlineinfos, compact_lines,
                   nlocalvarinfos, ndefaultparams, nstaticmemos)
      .total;
}

// Builds a prototype and its arrays in one allocation. A code_block, if given, already holds the
// instructions at their final offset, behind room for the record; it is resized into the new
// block, so the caller must not use the old pointer again. Literals, parameters and the other
// arrays start out empty for the caller to fill.
SQFunctionProto *SQFunctionProto::Create(SQSharedState *ss, SQUnsignedInteger32 lang_features, SQInteger ninstructions,
                                         SQInteger nliterals, SQInteger nparameters, SQInteger nfunctions,
                                         SQInteger noutervalues, SQInteger nlineinfos, bool compact_lines,
                                         SQInteger nlocalvarinfos, SQInteger ndefaultparams, SQInteger nstaticmemos,
                                         unsigned char *code_block, SQUnsignedInteger code_block_size)
{
  ProtoLayout l = layout_of(ninstructions, nliterals, nparameters, nfunctions, noutervalues, nlineinfos, compact_lines,
                            nlocalvarinfos, ndefaultparams, nstaticmemos);
  // The given block must reach at least to the end of the instructions, which is where the
  // literals start.
  assert(!code_block || code_block_size >= l.literals);
  auto *block = static_cast<unsigned char *>(code_block ? sq_vm_realloc(ss->allocCtx, code_block, code_block_size, l.total)
                                                        : sq_vm_malloc(ss->allocCtx, l.total));
  auto *f = new (block) SQFunctionProto(ss);
  f->langFeatures = lang_features;
  f->nInstructions = SQInt32(ninstructions);
  // Instructions that came in with code_block are kept; only a fresh block needs clearing.
  if (!code_block)
    memset(block + l.instructions, 0, SQUnsignedInteger(ninstructions) * sizeof(SQInstruction));
  f->nLiterals = SQInt32(nliterals);
  f->literals = construct_array<SQObjectPtr>(block, l.literals, nliterals);
  f->nParameters = SQInt32(nparameters);
  f->parameters = construct_array<SQObjectPtr>(block, l.parameters, nparameters);
  f->nFunctions = SQInt32(nfunctions);
  f->functions = construct_array<SQObjectPtr>(block, l.functions, nfunctions);
  f->nStaticMemos = SQInt32(nstaticmemos);
  construct_array<SQObjectPtr>(block, l.staticMemos, nstaticmemos);
  f->nOuterValues = SQInt32(noutervalues);
  f->outerValues = construct_array<SQOuterVar>(block, l.outerValues, noutervalues);
  f->nLocalVarInfos = SQInt32(nlocalvarinfos);
  construct_array<SQLocalVarInfo>(block, l.localVarInfos, nlocalvarinfos);
  f->nDefaultParams = SQInt32(ndefaultparams);
  // The accessors work out these addresses from the counts, so they can be compared with the
  // layout only after the counts above are set. The number of line entries may still be missing,
  // as it affects only the size of the last part.
  assert(reinterpret_cast<unsigned char *>(f->StaticMemos()) == block + l.staticMemos &&
         reinterpret_cast<unsigned char *>(f->LocalVarInfos()) == block + l.localVarInfos &&
         reinterpret_cast<unsigned char *>(f->ParamTypeMasks()) == block + l.paramTypeMasks &&
         reinterpret_cast<unsigned char *>(f->DefaultParams()) == block + l.defaultParams &&
         f->LineBlock() == block + l.lineInfos);
  // All bits set means any type is accepted. sq_proto_work_out_entry_kind reads the same value as
  // -1 and sees no check to make.
  auto *masks = reinterpret_cast<SQUnsignedInteger32 *>(block + l.paramTypeMasks);
  for (SQInteger i = 0; i < nparameters; i++)
    masks[i] = 0xFFFFFFFF;
  memset(block + l.defaultParams, 0, SQUnsignedInteger(ndefaultparams) * sizeof(SQInt32));
  f->nLineInfos = SQInt32(nlineinfos);
  memset(block + l.lineInfos, 0, sq_line_block_size(nlineinfos, compact_lines));
  // The form must be recorded now: CompactLines reads it from this word, and SetLineInfos and
  // BlockSize depend on it. The base line stays unset until SetLineInfos.
  write32(block + l.lineInfos, (compact_lines ? SQ_LINES_COMPACT : 0) | SQ_LINES_NO_BASE);
  return f;
}

// Returns a pointer into source_name, not a copy, so it lives only as long as that string. Both
// kinds of slash count: "a/b\c.nut" gives "c.nut", and a name ending in a slash gives an empty
// string.
const SQChar *sq_source_base_name(const SQChar *source_name)
{
  if (!source_name)
    return "unknown";
  const SQChar *base = source_name;
  for (const SQChar *p = source_name; *p; p++)
    if (*p == '/' || *p == '\\')
      base = p + 1;
  return base;
}

// Writes "(base:line)" and returns its length without the terminator: "main.nut" and 12 give
// "(main.nut:12)", 13 characters. A base name too long for the buffer is cut, and the line number
// and closing bracket are then lost with it.
SQUnsignedInteger sq_anonymous_function_name(SQChar (&out)[SQ_ANONYMOUS_NAME_BUFFER], const SQChar *base,
                                             SQInteger line)
{
  // Put together by hand, as a 256-byte print of "(%s:%d)" would cut it:
  // a file of many small functions makes one per line.
  char digits[24];
  // to_chars writes no terminator, so the end pointer is what gives the length.
  char *digitsEnd = std::to_chars(digits, digits + sizeof digits, line).ptr;
  SQUnsignedInteger n = 0;
  auto put = [&](const char *from, SQUnsignedInteger count) {
    // n never passes the buffer size less one, so the subtraction can't wrap and one place stays
    // free for the terminator.
    count = std::min(count, SQ_ANONYMOUS_NAME_BUFFER - 1 - n);
    memcpy(out + n, from, count);
    n += count;
  };
  put("(", 1);
  put(base, strlen(base));
  put(":", 1);
  put(digits, SQUnsignedInteger(digitsEnd - digits));
  put(")", 1);
  out[n] = 0;
  return n;
}

// Builds the name from the source name and anonymousLine and keeps it in nameValue, which can be
// written from a const method. A source name that is not a string gives a name such as
// "(unknown:7)".
void SQFunctionProto::MakeAnonymousName() const
{
  SQChar text[SQ_ANONYMOUS_NAME_BUFFER];
  const SQChar *source = sourceName.tag == OT_STRING ? sourceName.val.pString->Chars() : nullptr;
  SQUnsignedInteger n = sq_anonymous_function_name(text, sq_source_base_name(source), SQInteger(anonymousLine));
  nameValue = SQObjectPtr(SQString::Create(sharedState, text, SQInteger(n)));
}

// Has to equal the total that Create allocated, since Release frees the block with this size. It
// reads the counts and the line block, so both must still be intact.
SQUnsignedInteger SQFunctionProto::BlockSize() const
{
  return sq_func_proto_size(nInstructions, nLiterals, nParameters, nFunctions, nOuterValues, nLineInfos,
                            CompactLines(), nLocalVarInfos, nDefaultParams, nStaticMemos);
}

// Destroys the record alone. The elements of the arrays behind it are destroyed by Release
// beforehand.
SQFunctionProto::~SQFunctionProto()
{
  UnlinkFromChain();
  sourceName.Null();
  nameValue.Null();
}

void SQFunctionProto::Release()
{
  sq_release_bounded(this, [this] {
    destroy_array(literals, nLiterals);
    destroy_array(parameters, nParameters);
    destroy_array(functions, nFunctions);
    destroy_array(StaticMemos(), nStaticMemos);
    destroy_array(outerValues, nOuterValues);
    destroy_array(LocalVarInfos(), nLocalVarInfos);
    // Size and allocation context are fetched before the deletion, because both are read from the
    // block that is about to go.
    SQUnsignedInteger size = BlockSize();
    SQAllocContext *ctx = sharedState->allocCtx;
    sq_delete_object(ctx, this, size);
  });
}

// Drops the references held by literals and static memos but leaves the slots as valid nulls and
// the counts unchanged, so Release can still destroy them.
void SQFunctionProto::Finalize()
{
  for (SQInteger i = 0; i < nLiterals; i++)
    literals[i].Null();
  for (SQInteger i = 0; i < nStaticMemos; i++)
    StaticMemos()[i].Null();
}

void SQFunctionProto::Mark(SQCollectable **chain)
{
  // When BeginMark declines, the children are not visited and EndMark is not called either.
  if (!BeginMark())
    return;
  for (SQInteger i = 0; i < nLiterals; i++)
    SQSharedState::MarkObject(literals[i], chain);
  for (SQInteger i = 0; i < nFunctions; i++)
    SQSharedState::MarkObject(functions[i], chain);
  EndMark(chain);
}

bool SQFunctionProto::CompactLines() const { return (read32(LineBlock()) & SQ_LINES_COMPACT) != 0; }

// The header word carries the form flag beside the line, so the flag is masked off.
SQInteger SQFunctionProto::BaseLine() const { return read32(LineBlock()) & ~SQ_LINES_COMPACT; }

bool SQFunctionProto::LinesFitCompact(const SQLineEntry *entries, SQInteger n)
{
  if (n == 0)
    return true;
  SQInteger lo = entries[0].line, hi = entries[0].line;
  for (SQInteger i = 0; i < n; i++)
  {
    if (entries[i].op < 0 || entries[i].op >= 256)
      return false;
    lo = entries[i].line < lo ? entries[i].line : lo;
    hi = entries[i].line > hi ? entries[i].line : hi;
  }
  return hi - lo <= 127;
}

// Fills the line block in the form chosen at Create. The number of entries must match the one the
// block was sized for, and compact entries must fit. All checks come before the first write, so a
// false return leaves the block as it was.
bool SQFunctionProto::SetLineInfos(const SQLineEntry *entries, SQInteger n)
{
  unsigned char *block = WritableLineBlock();
  bool compact = (read32(block) & SQ_LINES_COMPACT) != 0;
  if (n != nLineInfos)
    return false;
  // the smallest line, and the compact form's test, in one pass
  SQInteger base = SQ_LINES_NO_BASE, high = n > 0 ? entries[0].line : 0;
  bool positionsFit = true;
  for (SQInteger i = 0; i < n; i++)
  {
    base = entries[i].line < base ? entries[i].line : base;
    high = entries[i].line > high ? entries[i].line : high;
    positionsFit = positionsFit && entries[i].op >= 0 && entries[i].op < 256;
  }
  if (compact && n > 0 && (!positionsFit || high - base > 127))
    return false;
  write32(block, (compact ? SQ_LINES_COMPACT : 0) | (SQUnsignedInteger32(base) & ~SQ_LINES_COMPACT));
  unsigned char *p = block + 4;
  for (SQInteger i = 0; i < n; i++)
  {
    SQUnsignedInteger32 delta = SQUnsignedInteger32(entries[i].line - base);
    if (compact)
    {
      p[2 * i] = static_cast<unsigned char>(entries[i].op);
      p[2 * i + 1] = static_cast<unsigned char>(delta | (entries[i].dbgStep ? 0x80 : 0));
    }
    else
    {
      // The index goes through a signed 32-bit value, and EntryOp reads it back the same way, so
      // the sign survives.
      write32(p + 8 * i, SQUnsignedInteger32(SQInt32(entries[i].op)));
      write32(p + 8 * i + 4, (delta & 0x7FFFFFFF) | (entries[i].dbgStep ? 0x80000000u : 0));
    }
  }
  return true;
}

// Like the two readers below, takes an index that must be within the entry count; nothing here
// checks it.
SQInteger SQFunctionProto::EntryOp(SQInteger i) const
{
  const unsigned char *p = LineBlock() + 4;
  return CompactLines() ? SQInteger(p[2 * i]) : SQInteger(SQInt32(read32(p + 8 * i)));
}

SQInteger SQFunctionProto::EntryDelta(SQInteger i) const
{
  const unsigned char *p = LineBlock() + 4;
  return CompactLines() ? SQInteger(p[2 * i + 1] & 0x7F) : SQInteger(read32(p + 8 * i + 4) & 0x7FFFFFFF);
}

bool SQFunctionProto::EntryDbgStep(SQInteger i) const
{
  const unsigned char *p = LineBlock() + 4;
  return CompactLines() ? (p[2 * i + 1] & 0x80) != 0 : (read32(p + 8 * i + 4) & 0x80000000u) != 0;
}

// Finds the entry whose range covers instruction op, from its own index up to that of the next
// entry; the last entry covers everything after it. Entries must be in ascending order of op,
// which SetLineInfos does not check. With entries at 0, 4 and 9, op 5 gives entry 1 and op 12
// gives entry 2.
SQInteger SQFunctionProto::FindLineEntry(SQInteger op, SQInteger *hint)
{
  SQInteger n = nLineInfos;
  // The hint is the entry found last time. Trying it and its successor first saves the search when
  // lookups move forward through the code. The last entry is no use as a hint here, as the test
  // needs a successor to compare with.
  if (hint && *hint >= 0 && *hint < n - 1)
  {
    SQInteger h = *hint;
    if (EntryOp(h) <= op && op < EntryOp(h + 1))
      return h;
    if (h + 2 < n && EntryOp(h + 1) <= op && op < EntryOp(h + 2))
    {
      *hint = h + 1;
      return h + 1;
    }
    // Several entries may start at instruction 0. The last of them is taken, the same one the
    // binary search would settle on.
    if (op == 0 && n > 1)
      for (SQInteger i = 0; i + 1 < n; i++)
        if (EntryOp(i) == 0 && EntryOp(i + 1) != 0)
        {
          *hint = i;
          return i;
        }
  }
  // The search covers only entries that have a successor, so the last one is the answer when none
  // of them matches, and also when it is the only entry.
  SQInteger found = n - 1;
  SQInteger lo = 0, hi = n - 2;
  while (lo <= hi)
  {
    SQInteger mid = lo + (hi - lo) / 2;
    if (EntryOp(mid) > op)
      hi = mid - 1;
    else if (op >= EntryOp(mid + 1))
      lo = mid + 1;
    else
    {
      found = mid;
      break;
    }
  }
  if (hint)
    *hint = found;
  return found;
}

// curr must point into this prototype's own instructions, as its distance from the first one is
// the index looked up. At least one line entry is required, or the lookup would give -1. hint and
// dbg_step may both be null.
SQInteger SQFunctionProto::GetLine(const SQInstruction *curr, SQInteger *hint, bool *dbg_step)
{
  assert(nLineInfos > 0);
  SQInteger i = FindLineEntry(curr - Instructions(), hint);
  if (dbg_step)
    *dbg_step = EntryDbgStep(i);
  return BaseLine() + EntryDelta(i);
}

// Picks how calls enter the function and stores the choice in entryKind. It has to run after the
// flags, the stack size and the type masks are final, because a later change to them is not
// noticed.
unsigned char sq_proto_work_out_entry_kind(SQFunctionProto *f)
{
  unsigned char kind = SQ_ENTRY_ANY_TYPES;
  // A frame smaller than its parameters (never from the compiler) takes the
  // general entry, so the plain one sizes frames by the prototype alone.
  if (f->varParams || f->isGenerator || f->isAsync || SQInteger(f->stackSize) < SQInteger(f->nParameters))
    kind = SQ_ENTRY_GENERAL;
  else
    for (SQInteger k = 1; k < f->nParameters; k++)
      if (SQInt32(f->ParamTypeMasks()[k]) != -1)
        kind = SQ_ENTRY_CHECKED;
  f->entryKind = kind;
  return kind;
}
