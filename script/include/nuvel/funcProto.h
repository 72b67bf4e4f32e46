#pragma once
// A compiled script function: instructions, constants, parameter, local and
// captured-variable descriptions, the packed line block and the default
// parameter positions, all in one block that the code generator sizes once.
#include <nuvel/instruction.h>
#include <nuvel/object.h>

// How a closure obtains one captured variable.
// 24 bytes: the source is a plain number beside the two flags, since a
// prototype keeps one of these per captured variable.
struct SQOuterVar
{
  SQInt32 src = 0;            // the enclosing function's stack position or outer index
  unsigned char type = 0;     // 0: a local of the enclosing function, 1: its outer value
  unsigned char varFlags = 1; // the code generator's variable flags
  SQObjectPtr name;
};

struct SQLocalVarInfo
{
  SQObjectPtr name;
  SQUnsignedInteger32 startOp = 0; // first instruction where the variable is live
  SQUnsignedInteger32 endOp = 0;   // last one (inclusive)
  SQUnsignedInteger32 pos = 0;     // slot relative to the frame's base
  unsigned char varFlags = 1;
};

// One source-line record as the code generator collects it: one 64-bit
// word, the instruction index and the line (31 bits, as far as a line can
// go) with the step-point bit, since a big main function collects one per
// statement.
struct SQLineEntry
{
  SQLineEntry() = default;
  SQLineEntry(SQInteger at, SQInteger source_line, bool step)
    : op(SQInt32(at)), line(SQUnsignedInteger32(source_line) & 0x7FFFFFFF), dbgStep(step)
  {}

  SQInt32 op = 0; // instruction index
  SQUnsignedInteger32 line : 31 = 0;
  SQUnsignedInteger32 dbgStep : 1 = 0; // the debug hook may report a line event here
};
static_assert(sizeof(SQLineEntry) == 8);

// Header bit of the line block: entries are 2 bytes (else 8).
inline constexpr SQUnsignedInteger32 SQ_LINES_COMPACT = 0x80000000u;
inline constexpr SQUnsignedInteger32 SQ_LINES_NO_BASE = 0x7FFFFFFF;

struct SQFunctionProto final : SQCollectable
{
  SQObjectPtr sourceName;

  // The function's name (a string, or null). An anonymous function's name
  // "(<source file>:<line>)" is made when first asked for: most are never
  // read, and each is a string of its own.
  const SQObjectPtr &Name() const
  {
    if (anonymousLine && nameValue.tag == OT_NULL)
      MakeAnonymousName();
    return nameValue;
  }
  void SetName(const SQObjectPtr &name) { nameValue = name; }
  // The name is the anonymous one of this line and the source name, made
  // by Name() (line above 0).
  void SetAnonymousName(SQInt32 line) { anonymousLine = SQUnsignedInteger32(line); }

private:
  mutable SQObjectPtr nameValue;

public:
  // The language-feature word the function was compiled under; the VM core
  // does not read it (the words in use are 32 bits wide).
  SQUnsignedInteger32 langFeatures;

private:
  // The line of the anonymous name Name() makes, 0 for a name given as it
  // is (the half word beside the feature word, so the record keeps its size).
  SQUnsignedInteger32 anonymousLine = 0;
  void MakeAnonymousName() const;

public:
  SQUnsignedInteger32 resultTypeMask = 0xFFFFFFFF;
  unsigned char hoisted = 0; // the function expression was hoisted
  unsigned char isGenerator = 0;
  unsigned char pure = 0;
  unsigned char nodiscard = 0;
  unsigned char isAsync = 0;
  // How a script call enters the function, worked out on the first call
  // (the fields it reads are settled once the prototype is built): 0 not
  // known yet, else one of SQ_ENTRY_* (sq_proto_entry_kind).
  unsigned char entryKind = 0;
  SQUnsignedInteger32 stackSize = 0;
  SQUnsignedInteger32 varParams = 0;
  SQInt32 nLineInfos;
  SQInt32 nStaticMemos;
  SQInt32 nLocalVarInfos;
  SQObjectPtr *literals;
  SQInt32 nLiterals;
  SQInt32 nFunctions;
  SQObjectPtr *functions;
  SQObjectPtr *parameters;
  SQInt32 nParameters;
  SQInt32 nOuterValues;
  SQOuterVar *outerValues;
  SQInt32 nDefaultParams;
  SQInt32 nInstructions;
  // The instructions follow the record.

  // One block for the given counts; every value null, every descriptor and
  // local info at its initial state, no line entries written yet (the
  // header says compact/wide and has the "no base" line). With code_block
  // (a VM block of code_block_size bytes whose instructions already follow
  // room for the record) the prototype is that block grown, its
  // instructions kept.
  static SQFunctionProto *Create(SQSharedState *ss, SQUnsignedInteger32 lang_features, SQInteger ninstructions,
                                 SQInteger nliterals, SQInteger nparameters, SQInteger nfunctions,
                                 SQInteger noutervalues, SQInteger nlineinfos, bool compact_lines,
                                 SQInteger nlocalvarinfos, SQInteger ndefaultparams, SQInteger nstaticmemos,
                                 unsigned char *code_block = nullptr, SQUnsignedInteger code_block_size = 0);

  SQInstruction *Instructions() { return reinterpret_cast<SQInstruction *>(this + 1); }
  // The static memos follow the functions, the local infos the captured
  // variables, then one type mask per parameter, the default parameters'
  // slots and the line block, so the record keeps no pointer to them (every
  // prototype's record is paid for once per function, and a file of many
  // small functions has one per few lines).
  SQObjectPtr *StaticMemos() const { return functions + nFunctions; }
  SQLocalVarInfo *LocalVarInfos() const { return reinterpret_cast<SQLocalVarInfo *>(outerValues + nOuterValues); }
  // Parameter k's accepted types; -1 (all bits) takes any.
  SQUnsignedInteger32 *ParamTypeMasks() const
  {
    return reinterpret_cast<SQUnsignedInteger32 *>(LocalVarInfos() + nLocalVarInfos);
  }
  // The slot each default parameter's value is evaluated into.
  SQInt32 *DefaultParams() const { return reinterpret_cast<SQInt32 *>(ParamTypeMasks() + nParameters); }
  const unsigned char *LineBlock() const { return reinterpret_cast<const unsigned char *>(DefaultParams() + nDefaultParams); }

  // Whether line records fit the compact form: every index below 256 and a
  // span of at most 127 lines (true for no records).
  static bool LinesFitCompact(const SQLineEntry *entries, SQInteger n);
  // Writes the header and the nLineInfos entries in the form chosen at
  // creation (false, nothing written, when n differs or they do not fit).
  bool SetLineInfos(const SQLineEntry *entries, SQInteger n);
  bool CompactLines() const;
  SQInteger BaseLine() const;

  // Line of the instruction at curr. hint (may be null) carries the entry
  // number between consecutive lookups; dbg_step (may be null) receives the
  // entry's debug-step flag. The prototype must have line entries.
  SQInteger GetLine(const SQInstruction *curr, SQInteger *hint = nullptr, bool *dbg_step = nullptr);
  // Entry number for an instruction index (the lookup behind GetLine).
  SQInteger FindLineEntry(SQInteger op, SQInteger *hint);
  // Line entry i (below nLineInfos) as written, in either form.
  SQLineEntry LineEntryAt(SQInteger i) const { return SQLineEntry{EntryOp(i), BaseLine() + EntryDelta(i), EntryDbgStep(i)}; }

  void Release() override;
  SQObjectType GetType() override { return OT_FUNCPROTO; }
  void Mark(SQCollectable **chain) override;
  // Literals and static memos become null.
  void Finalize() override;

  explicit SQFunctionProto(SQSharedState *ss) : SQCollectable(ss) {}
  ~SQFunctionProto() override;

private:
  SQInteger EntryOp(SQInteger i) const;
  SQInteger EntryDelta(SQInteger i) const;
  bool EntryDbgStep(SQInteger i) const;
  unsigned char *WritableLineBlock() { return reinterpret_cast<unsigned char *>(DefaultParams() + nDefaultParams); }
  SQUnsignedInteger BlockSize() const;
};

// The part of a source name after its last '/' or '\' ("unknown" for none):
// what the name of an anonymous function shows of its file.
const SQChar *sq_source_base_name(const SQChar *source_name);
// The name of an anonymous function, "(<base>:<line>)", cut at 255 bytes,
// zero-terminated in out; returns its length.
inline constexpr SQUnsignedInteger SQ_ANONYMOUS_NAME_BUFFER = 256;
SQUnsignedInteger sq_anonymous_function_name(SQChar (&out)[SQ_ANONYMOUS_NAME_BUFFER], const SQChar *base,
                                             SQInteger line);

// Block size of a prototype with these counts.
SQUnsignedInteger sq_func_proto_size(SQInteger ninstructions, SQInteger nliterals, SQInteger nparameters,
                                     SQInteger nfunctions, SQInteger noutervalues, SQInteger nlineinfos,
                                     bool compact_lines, SQInteger nlocalvarinfos, SQInteger ndefaultparams,
                                     SQInteger nstaticmemos);
// Bytes of the line block: the header word and the entries, rounded up to 8.
SQUnsignedInteger sq_line_block_size(SQInteger nlineinfos, bool compact_lines);

// How a script call enters a prototype (SQFunctionProto::entryKind): the
// general call for variable arguments, generators, async functions and a
// frame smaller than the parameters; the
// plain entry with argument type checks when a parameter after `this`
// declares a type, else the plain entry with any argument types.
enum : unsigned char
{
  SQ_ENTRY_GENERAL = 1,
  SQ_ENTRY_CHECKED = 2,
  SQ_ENTRY_ANY_TYPES = 3,
};
[[gnu::noinline]] unsigned char sq_proto_work_out_entry_kind(SQFunctionProto *f);
inline unsigned char sq_proto_entry_kind(SQFunctionProto *f)
{
  return f->entryKind ? f->entryKind : sq_proto_work_out_entry_kind(f);
}
