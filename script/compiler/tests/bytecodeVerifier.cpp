/*
 * Checks the arrays of a function state in one walk over the instructions and one over the line
 * records, and returns a text for the first broken rule it meets. Small predicates sort opcodes by
 * where they keep a jump offset or a target register. The instruction walk steps over hint words,
 * and the positions in its messages are indexes into the instruction array.
 */
#include "bytecodeTestSupport.h"

using namespace SQCompilation;

namespace
{
// Jumps with their offset in _arg1. _OP_JCMPI and _OP_JCMPF are left out because theirs is a
// signed byte in _arg0.
bool offset_jump(unsigned op)
{
  switch (op)
  {
    case _OP_JMP:
    case _OP_JCMP:
    case _OP_JCMPK:
    case _OP_JZ:
    case _OP_AND:
    case _OP_OR:
    case _OP_NULLCOALESCE:
    case _OP_PREFOREACH:
    case _OP_POSTFOREACH:
    case _OP_FOREACH:
    case _OP_PUSHTRAP: return true;
    default: return false;
  }
}

// Opcodes whose _arg0 is a register that receives a value.
bool writes_a0(unsigned op)
{
  switch (op)
  {
    case _OP_LOAD:
    case _OP_LOADINT:
    case _OP_LOADFLOAT:
    case _OP_LOADBOOL:
    case _OP_DLOAD:
    case _OP_MOVE:
    case _OP_GETK:
    case _OP_GET:
    case _OP_CMP:
    case _OP_ADDI: return true;
    // Relies on the opcodes from _OP_ADD to _OP_BITW being consecutive in the enumeration.
    default: return op >= _OP_ADD && op <= _OP_BITW;
  }
}

// With all operands zero, _OP_DATA_NOP is plain filler and has no save to look for.
bool pending_memo(const SQInstruction &i)
{
  return i.op == _OP_DATA_NOP && (i._arg0 | i._arg1 | i._arg2 | i._arg3) != 0;
}
} // namespace

std::string verify_bytecode(const FunctionState &fs)
{
  SQInteger n = fs.instructionCount();
  const SQInstruction *code = fs.instructions.data();
  auto at = [](SQInteger p) { return " at " + std::to_string(p); };
  for (SQInteger p = 0; p < n; p++)
  {
    const SQInstruction &i = code[p];
    SQInteger target = -1;
    if (offset_jump(i.op))
      target = p + 1 + i._arg1;
    else if (i.op == _OP_JCMPI || i.op == _OP_JCMPF)
      target = p + 1 + (signed char)i._arg0;
    // A target has to be an existing instruction, so n itself is refused.
    if ((offset_jump(i.op) || i.op == _OP_JCMPI || i.op == _OP_JCMPF) && (target < 0 || target >= n))
      return "jump out of range" + at(p);
    if (writes_a0(i.op) && (i._arg0 >= SQ_MAX_FUNC_STACK_SLOTS || i._arg0 >= fs.stackSize))
      return "target register beyond the stack" + at(p);
    if (i.op == _OP_DLOAD && (i._arg2 >= SQ_MAX_FUNC_STACK_SLOTS || i._arg2 >= fs.stackSize))
      return "second target beyond the stack" + at(p);
    if (pending_memo(i))
    {
      // A load at 4 with distance 4 needs a save at 8, whose distance 5 leads back: 8 + 1 - 5 = 4.
      SQInteger t = p + SQInteger(sq_memo_distance(i));
      if (t >= n || code[t].op != _OP_SAVE_STATIC_MEMO || t + 1 - SQInteger(sq_memo_distance(code[t])) != p)
        return "pending memo load without its save" + at(p);
    }
    if (i.op == _OP_SAVE_STATIC_MEMO)
    {
      SQInteger k = p + 1 - SQInteger(sq_memo_distance(i));
      if (k < 0 || k >= n || !pending_memo(code[k]) || k + SQInteger(sq_memo_distance(code[k])) != p)
        return "memo save without its pending load" + at(p);
    }
    // The hint word is data; judged as an instruction it could raise a false error.
    if (sq_opcode_has_hint_word(i.op))
      p++;
  }
  for (SQUnsignedInteger32 k = 0; k < fs.lineInfos.size(); k++)
  {
    if (fs.lineInfos[k].op < 0 || fs.lineInfos[k].op > n)
      return "line record outside the function: " + std::to_string(k);
    if (k > 0 && fs.lineInfos[k].op < fs.lineInfos[k - 1].op)
      return "line records out of order: " + std::to_string(k);
  }
  return "";
}
