/*
 * Collects the parts of a function prototype in vectors and turns them into one prototype on
 * demand. Builder calls only append or set values, and errors they notice are remembered until the
 * build, so calls can be chained without checks in between. Instructions that aim at a label leave
 * a fixup behind, which lets a target be named before it is defined. Building first checks the
 * collected parts, then patches distances into a copy of the code, and creates the prototype only
 * when both steps succeed. One operand table drives both the range checks and the choice of the
 * field a label is resolved into.
 */
#include "bytecodeAssembler.h"

#include <nuvel/compiler/opcodeNames.h>
#include <nuvel/string.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace
{
// The opcode is stored beside its operands only so that the row's position can be verified when
// the info table is made.
struct OperandRow
{
  SQOpcode op;
  const char *operands;
};

// Operand use of each opcode, in opcode order: _arg0, _arg1, _arg2, _arg3.
const OperandRow kOperands[SQ_OPCODE_COUNT] = {
    {_OP_DATA_NOP, "----"},     {_OP_LOAD, "tk--"},          {_OP_LOAD_MOVE, "tkrr"},
    {_OP_LOADINT, "t---"},      {_OP_LOADFLOAT, "t---"},     {_OP_DLOAD, "tkrk"},
    {_OP_TAILCALL, "trr-"},     {_OP_CALL, "trr-"},          {_OP_PREPCALL, "rrrr"},
    {_OP_PREPCALLK, "rkrr"},    {_OP_GETK, "tkr-"},          {_OP_MOVE, "tr--"},
    {_OP_NEWSLOT, "trrr"},      {_OP_NEWSLOTK, "tkrr"},      {_OP_DELETE, "trr-"},
    {_OP_SET, "trrr"},          {_OP_SETK, "tkrr"},          {_OP_SETI, "t-rr"},
    {_OP_GET, "trr-"},          {_OP_SET_LITERAL, "tkrr"},   {_OP_GET_LITERAL, "tkr-"},
    {_OP_EQ, "t-r-"},           {_OP_NE, "t-r-"},            {_OP_ADD, "trr-"},
    {_OP_ADDI, "t-r-"},         {_OP_SUB, "trr-"},           {_OP_MUL, "trr-"},
    {_OP_DIV, "trr-"},          {_OP_MOD, "trr-"},           {_OP_BITW, "trr-"},
    {_OP_RETURN, "----"},       {_OP_LOADNULLS, "r---"},     {_OP_LOADROOT, "t---"},
    {_OP_LOADBOOL, "t---"},     {_OP_DMOVE, "rrrr"},         {_OP_JMP, "-j--"},
    {_OP_JCMP, "rjr-"},         {_OP_JCMPI, "J-r-"},         {_OP_JCMPF, "J-r-"},
    {_OP_JCMPK, "kjr-"},        {_OP_JZ, "rj--"},            {_OP_SETOUTER, "t-r-"},
    {_OP_GETOUTER, "t---"},     {_OP_NEWOBJ, "t---"},        {_OP_APPENDARRAY, "r---"},
    {_OP_COMPARITH, "t-r-"},    {_OP_COMPARITH_K, "t-k-"},   {_OP_INC, "trr-"},
    {_OP_INCL, "-r--"},         {_OP_PINC, "trr-"},          {_OP_PINCL, "tr--"},
    {_OP_CMP, "trr-"},          {_OP_EXISTS, "trr-"},        {_OP_INSTANCEOF, "trr-"},
    {_OP_AND, "tjr-"},          {_OP_OR, "tjr-"},            {_OP_NEG, "tr--"},
    {_OP_NOT, "tr--"},          {_OP_BWNOT, "tr--"},         {_OP_CLOSURE, "tf--"},
    {_OP_YIELD, "----"},        {_OP_RESUME, "tr--"},        {_OP_PREFOREACH, "rjr-"},
    {_OP_POSTFOREACH, "rj--"},  {_OP_FOREACH, "rjr-"},       {_OP_CLONE, "tr--"},
    {_OP_TYPEOF, "tr--"},       {_OP_PUSHTRAP, "rj--"},      {_OP_POPTRAP, "----"},
    {_OP_THROW, "r---"},        {_OP_NEWSLOTA, "-rrr"},      {_OP_GETBASE, "t---"},
    {_OP_CLOSE, "----"},        {_OP_NULLCOALESCE, "tjr-"},  {_OP_NULLCALL, "trr-"},
    {_OP_LOADCALLEE, "t---"},   {_OP_PATCH_DOCOBJ, "r---"},  {_OP_LOAD_STATIC_MEMO, "t-m-"},
    {_OP_SAVE_STATIC_MEMO, "r-M-"}, {_OP_FREEZE, "tr--"},    {_OP_CHECK_TYPE, "r---"},
    {_OP_FASTCALL, "trr-"},
};

// Numbers the fields as the operand strings do. The byte fields widen to 0..255, so only _arg1 can
// come back negative.
SQInt32 field_value(const SQInstruction &i, int field)
{
  switch (field)
  {
  case 0: return i._arg0;
  case 1: return i._arg1;
  case 2: return i._arg2;
  default: return i._arg3;
  }
}

// Names the instruction for error texts, for example "_OP_JMP at 4"; an opcode outside the table
// prints as "?".
std::string at(SQInteger pos, const SQInstruction &i)
{
  return std::string(asm_opcode_info(i.op).name) + " at " + std::to_string(pos);
}
} // namespace

// The table is built on the first call and kept, so the references handed out stay good for the
// rest of the run.
const AsmOpcodeInfo &asm_opcode_info(unsigned op)
{
  // Names come from the library's table, so the dump and the assembler can
  // never disagree on them; a row out of order would pair the wrong operands.
  static const auto table = [] {
    std::array<AsmOpcodeInfo, SQ_OPCODE_COUNT> t{};
    for (unsigned i = 0; i < unsigned(SQ_OPCODE_COUNT); i++)
    {
      // A missing row is caught as well: the array would be padded at its end with opcode 0, which
      // cannot equal the index there.
      if (unsigned(kOperands[i].op) != i)
        std::abort();
      t[i] = {sq_opcode_name(i), kOperands[i].operands};
    }
    return t;
  }();
  // Four unchecked operands rather than a null pointer, so callers can index the string for any
  // opcode number.
  static const AsmOpcodeInfo unknown{"?", "----"};
  return op < unsigned(SQ_OPCODE_COUNT) ? table[op] : unknown;
}

int asm_opcode_by_name(const std::string &name)
{
  return sq_opcode_by_name(name.c_str());
}

BytecodeAssembler &BytecodeAssembler::stackSize(unsigned n)
{
  stackSize_ = n;
  return *this;
}

BytecodeAssembler &BytecodeAssembler::name(const char *text)
{
  name_ = text;
  return *this;
}

// Names and masks are parallel vectors; they must grow together because the build reads both with
// the same index.
BytecodeAssembler &BytecodeAssembler::param(const char *text, SQUnsignedInteger32 typeMask)
{
  params_.emplace_back(text);
  paramMasks_.push_back(typeMask);
  return *this;
}

BytecodeAssembler &BytecodeAssembler::source(const char *text)
{
  source_ = text;
  return *this;
}

// The slot and range are only stored here. They are tested at build time, so the stack size may be
// set later.
BytecodeAssembler &BytecodeAssembler::local(const char *text, unsigned pos, unsigned startOp, unsigned endOp)
{
  locals_.push_back({text, pos, startOp, endOp});
  return *this;
}

BytecodeAssembler &BytecodeAssembler::defaultParam(unsigned pos)
{
  defaults_.push_back(SQInt32(pos));
  return *this;
}

// Equal values are not merged: adding the same literal twice gives two indexes.
SQInt32 BytecodeAssembler::literal(const SQObjectPtr &value)
{
  literals_.push_back(value);
  return SQInt32(literals_.size() - 1);
}

SQInt32 BytecodeAssembler::function(SQFunctionProto *proto)
{
  functions_.emplace_back(proto);
  return SQInt32(functions_.size() - 1);
}

SQInt32 BytecodeAssembler::outer(unsigned type, SQInteger src, const char *name)
{
  outers_.push_back({type, src, name});
  return SQInt32(outers_.size() - 1);
}

// A label is a word position, hint words included, and one placed after the last instruction
// equals the code size. A duplicate is still appended, but the recorded error makes the build
// fail.
BytecodeAssembler &BytecodeAssembler::label(const std::string &name)
{
  SQInteger unused;
  if (findLabel(name, &unused))
    pendingError_ = "label '" + name + "' defined twice";
  labels_.emplace_back(name, SQInteger(code_.size()));
  return *this;
}

BytecodeAssembler &BytecodeAssembler::line(SQInteger line, bool dbgStep)
{
  lines_.push_back({SQInteger(code_.size()), line, dbgStep});
  return *this;
}

// Appends one instruction and, for opcodes that need it, the zero word after it. The answer is the
// position of the instruction itself, even when two words were added.
SQInteger BytecodeAssembler::emit(SQOpcode op, unsigned a0, SQInt32 a1, unsigned a2, unsigned a3)
{
  // Parameters are unsigned ints so that 256 or a wrapped negative number is seen here before the
  // casts below cut it to a byte. A later error replaces an earlier one.
  if (a0 > 255 || a2 > 255 || a3 > 255)
    pendingError_ = "byte operand above 255 in " + std::string(asm_opcode_info(op).name);
  SQInstruction i{a1, op, (unsigned char)a0, (unsigned char)a2, (unsigned char)a3};
  SQInteger pos = SQInteger(code_.size());
  code_.push_back(i);
  // The hint word takes a position of its own, so later labels, fixups and line entries count it.
  if (sq_opcode_has_hint_word(op))
    code_.push_back(SQInstruction{0, _OP_DATA_NOP, 0, 0, 0});
  return pos;
}

SQInteger BytecodeAssembler::emitFloat(SQOpcode op, unsigned a0, SQFloat a1, unsigned a2, unsigned a3)
{
  // The float travels in the 32-bit _arg1, so a wider SQFloat must stop compilation here.
  static_assert(sizeof(SQFloat) == sizeof(SQInt32));
  SQInt32 bits;
  // Keeps the bit pattern instead of converting the number: 1.0 is stored as 0x3F800000, not as 1.
  memcpy(&bits, &a1, sizeof bits);
  return emit(op, a0, bits, a2, a3);
}

// Emits the instruction with the given operands and leaves a fixup for its distance field. The
// value passed for that field is overwritten when the label is resolved.
SQInteger BytecodeAssembler::emitTo(SQOpcode op, const std::string &target, unsigned a0, SQInt32 a1, unsigned a2,
                                    unsigned a3)
{
  const char *operands = asm_opcode_info(op).operands;
  int field = -1;
  // Rows hold at most one distance operand, so the loop needs no early exit. Each row must be four
  // characters long, as strchr would also match a terminating zero.
  for (int f = 0; f < 4; f++)
    if (strchr("jJmM", operands[f]))
      field = f;
  SQInteger pos = emit(op, a0, a1, a2, a3);
  if (field < 0)
    pendingError_ = std::string(asm_opcode_info(op).name) + " has no jump or distance operand";
  else
    fixups_.push_back({pos, target, field});
  return pos;
}

// The pending load is a no-op whose table row has no distance operand, so emitTo would refuse it.
// The fixup is therefore added by hand, with field 2 marking a memo distance.
SQInteger BytecodeAssembler::memoLoad(unsigned target, SQInt32 memo, const std::string &saveLabel)
{
  SQInteger pos = emit(_OP_DATA_NOP, target, memo);
  fixups_.push_back({pos, saveLabel, 2});
  return pos;
}

SQInteger BytecodeAssembler::memoSave(unsigned valueReg, SQInt32 memo, const std::string &loadLabel)
{
  return emitTo(_OP_SAVE_STATIC_MEMO, loadLabel, valueReg, memo);
}

// The first label of that name wins, and pos is left untouched when there is none.
bool BytecodeAssembler::findLabel(const std::string &name, SQInteger *pos) const
{
  for (const auto &l : labels_)
    if (l.first == name)
    {
      *pos = l.second;
      return true;
    }
  return false;
}

// Writes label distances into code, which is the build's copy; the stored instructions keep their
// placeholders. Stops at the first label that is unknown or too far away.
bool BytecodeAssembler::resolve(std::vector<SQInstruction> &code, std::string *error) const
{
  for (const Fixup &f : fixups_)
  {
    SQInteger target;
    if (!findLabel(f.target, &target))
    {
      *error = "unknown label '" + f.target + "' in " + at(f.at, code[f.at]);
      return false;
    }
    SQInstruction &i = code[f.at];
    // Memo distances: the pending load's names the save itself (load + d),
    // the save's counts back from its next instruction to the load.
    bool memo = f.field == 2;
    // With a load at 1 and its save at 4, the load gets 4 - 1 = 3 and the save 4 + 1 - 1 = 4. A
    // jump at 4 to position 0 gets 0 - 5 = -5.
    SQInteger d = memo ? (i.op == _OP_SAVE_STATIC_MEMO ? f.at + 1 - target : target - f.at) : target - (f.at + 1);
    // Memo distances are unsigned 16-bit values, so a negative one means the two halves are in the
    // wrong order. Byte jumps reach from -128 to 127, other jumps the whole 32-bit range.
    bool fits = memo ? (d >= 0 && d <= 0xFFFF) : f.field == 0 ? (d >= -128 && d <= 127) : (d >= INT32_MIN && d <= INT32_MAX);
    if (!fits)
    {
      *error = "offset " + std::to_string(d) + " to '" + f.target + "' does not fit " + at(f.at, i);
      return false;
    }
    // A memo distance takes two fields, the high byte in _arg2 and the low byte in _arg3, so one
    // fixup for field 2 replaces both.
    if (memo)
      sq_set_memo_distance(i, unsigned(d));
    else if (f.field == 0)
      i._arg0 = (unsigned char)(signed char)d;
    else
      i._arg1 = SQInt32(d);
  }
  return true;
}

// Tests the collected parts without changing them and reports the first problem found. Jump and
// memo distances are left to resolve, because they are not known yet.
bool BytecodeAssembler::check(std::string *error) const
{
  if (!pendingError_.empty())
  {
    *error = pendingError_;
    return false;
  }
  // At most 255 slots means the highest register is 254, which keeps 255 free to mean "no target".
  if (stackSize_ > 255)
  {
    *error = "stack size above 255";
    return false;
  }
  // The end is inclusive, so a local that starts and ends at the same instruction is accepted.
  for (const Local &l : locals_)
    if (l.pos >= stackSize_ || l.startOp > l.endOp)
    {
      *error = "local '" + l.name + "' outside the frame or live nowhere";
      return false;
    }
  // Going back to unsigned turns a position that became negative when stored into a huge one,
  // which then fails the comparison.
  for (SQInt32 d : defaults_)
    if (unsigned(d) >= stackSize_)
    {
      *error = "default parameter slot " + std::to_string(d) + " outside the frame";
      return false;
    }
  for (size_t p = 0; p < code_.size(); p++)
  {
    const SQInstruction &i = code_[p];
    if (i.op >= SQ_OPCODE_COUNT)
      continue;
    const char *operands = asm_opcode_info(i.op).operands;
    for (int f = 0; f < 4; f++)
    {
      SQInt32 v = field_value(i, f);
      const char *what = nullptr;
      // Distance operands and unchecked ones fall through to the default and leave what null,
      // which means the operand is accepted.
      switch (AsmOperand(operands[f]))
      {
      case AsmOperand::Reg: what = v >= 0 && unsigned(v) < stackSize_ ? nullptr : "register"; break;
      case AsmOperand::Target:
        what = v == 255 || (v >= 0 && unsigned(v) < stackSize_) ? nullptr : "register";
        break;
      case AsmOperand::Literal: what = v >= 0 && size_t(v) < literals_.size() ? nullptr : "literal"; break;
      case AsmOperand::Function: what = v >= 0 && size_t(v) < functions_.size() ? nullptr : "function"; break;
      default: break;
      }
      if (what)
      {
        *error = std::string(what) + " " + std::to_string(v) + " out of range in " + at(SQInteger(p), i) +
                 " (operand " + std::to_string(f) + ")";
        return false;
      }
    }
    // Steps over the hint word, which is data and must not be read as an instruction.
    if (sq_opcode_has_hint_word(i.op))
      p++;
  }
  // Starting at -1 allows an entry at instruction 0. From there positions must rise strictly, so a
  // second entry at 0 is refused.
  SQInteger prev = -1;
  for (const SQLineEntry &e : lines_)
  {
    if (e.op <= prev || e.op >= SQInteger(code_.size()))
    {
      *error = "line entry at instruction " + std::to_string(e.op) + " out of order or past the code";
      return false;
    }
    prev = e.op;
  }
  return true;
}

// Checking, resolving and counting come before creation, so a refused build has no half-filled
// prototype to clean up.
SQFunctionProto *BytecodeAssembler::build(std::string *error)
{
  std::string ignored;
  if (!error)
    error = &ignored;
  // Patching a copy keeps the assembler reusable: more can be appended and the prototype built
  // again with new distances.
  std::vector<SQInstruction> code = code_;
  if (!check(error) || !resolve(code, error))
    return nullptr;
  // Sizes the memo slots by the highest index used plus one. Pending loads are no-ops and are not
  // counted, so the index has to come from their saves; index 4 alone gives 5 slots.
  SQInt32 memos = 0;
  for (const SQInstruction &i : code)
    if (i.op == _OP_SAVE_STATIC_MEMO || i.op == _OP_LOAD_STATIC_MEMO)
      memos = std::max(memos, (i._arg1 & ~SQ_STATIC_MEMO_AUTO) + 1);
  // Chosen before creation because Create has to know the line format, while the entries are
  // stored near the end.
  bool compact = SQFunctionProto::LinesFitCompact(lines_.data(), SQInteger(lines_.size()));
  // Fixes the size of every list, so the loops below must use the same vectors that are counted
  // here.
  SQFunctionProto *f = SQFunctionProto::Create(ss_, 0, SQInteger(code.size()), SQInteger(literals_.size()),
                                               SQInteger(params_.size()), SQInteger(functions_.size()), SQInteger(outers_.size()),
                                               SQInteger(lines_.size()), compact, SQInteger(locals_.size()),
                                               SQInteger(defaults_.size()), memos);
  f->stackSize = stackSize_;
  f->SetName(SQObjectPtr(ss_, name_.c_str(), SQInteger(name_.size())));
  f->sourceName = SQObjectPtr(ss_, source_.c_str(), SQInteger(source_.size()));
  for (size_t k = 0; k < literals_.size(); k++)
    f->literals[k] = literals_[k];
  for (size_t k = 0; k < functions_.size(); k++)
    f->functions[k] = functions_[k];
  for (size_t k = 0; k < outers_.size(); k++)
  {
    f->outerValues[k].type = static_cast<unsigned char>(outers_[k].type);
    f->outerValues[k].src = SQInt32(outers_[k].src);
    f->outerValues[k].name = SQObjectPtr(ss_, outers_[k].name.c_str(), SQInteger(outers_[k].name.size()));
  }
  for (size_t k = 0; k < params_.size(); k++)
  {
    f->parameters[k] = SQObjectPtr(ss_, params_[k].c_str(), SQInteger(params_[k].size()));
    f->ParamTypeMasks()[k] = paramMasks_[k];
  }
  for (size_t k = 0; k < locals_.size(); k++)
  {
    SQLocalVarInfo &lv = f->LocalVarInfos()[k];
    lv.name = SQObjectPtr(ss_, locals_[k].name.c_str(), SQInteger(locals_[k].name.size()));
    lv.pos = locals_[k].pos;
    lv.startOp = locals_[k].startOp;
    lv.endOp = locals_[k].endOp;
  }
  for (size_t k = 0; k < defaults_.size(); k++)
    f->DefaultParams()[k] = defaults_[k];
  f->SetLineInfos(lines_.data(), SQInteger(lines_.size()));
  // An empty vector may give a null data pointer, which memcpy must not receive even for zero
  // bytes.
  if (!code.empty())
    memcpy(f->Instructions(), code.data(), code.size() * sizeof(SQInstruction));
  return f;
}
