// The bytecode dump: header tables, line information and the annotated
// instruction listing of one prototype.
#include <nuvel/array.h>
#include <nuvel/closure.h>
#include <nuvel/compiler/bytecodeDump.h>
#include <nuvel/compiler/opcodeNames.h>
#include <nuvel/generator.h>
#include <nuvel/string.h>
#include <nuvel/table.h>

#include <util/tarsCLocale.h>

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace SQCompilation
{

namespace
{
// Prints a prototype's tables and then one line per instruction, as short text pieces handed to a
// print callback. dump_recursive walks the nested prototypes and calls Dumper::proto on each.
// proto prints the tables and loops over the code, instruction prints the raw operands, and note
// appends a readable form of them. The pieces go through out, which formats into a stack buffer of
// this size and cuts longer text. Besides the callback and its user pointer, the Dumper holds only
// the line lookup hint, which proto resets.
constexpr size_t kPieceBuffer = 4096;
const char *const kRule = "--------------------------------------------------------------------";
// The literal is spelt out again because sizeof kRule would give the size of a pointer; change
// both together. 69 is 68 dashes plus the terminating zero.
static_assert(sizeof("--------------------------------------------------------------------") == 69);


const char *cmp_text(unsigned kind)
{
  switch (kind)
  {
    case SQ_CMP_G: return ">";
    case SQ_CMP_GE: return ">=";
    case SQ_CMP_L: return "<";
    case SQ_CMP_LE: return "<=";
    case SQ_CMP_3W: return "<=>";
    default: return "?";
  }
}

// What a conditional compare jump tests: the comparison when it jumps on
// success, else its negation.
const char *cmp_jump_text(unsigned a3)
{
  // The low three bits hold the comparison kind and the jump flag is tested apart from them.
  // Without the flag the jump is taken on failure, so SQ_CMP_G reads "<=".
  unsigned kind = a3 & 7;
  if (a3 & SQ_CMP_JUMP_IF_TRUE)
    return cmp_text(kind);
  switch (kind)
  {
    case SQ_CMP_G: return "<=";
    case SQ_CMP_GE: return "<";
    case SQ_CMP_L: return ">=";
    case SQ_CMP_LE: return ">";
    // A three-way result has no opposite operator, so it reads the same with or without the flag.
    case SQ_CMP_3W: return "<=>";
    default: return "?";
  }
}

const char *bitw_text(unsigned kind)
{
  switch (kind)
  {
    case SQ_BW_AND: return "&";
    case SQ_BW_OR: return "|";
    case SQ_BW_XOR: return "^";
    case SQ_BW_SHIFTL: return "<<";
    case SQ_BW_SHIFTR: return ">>";
    case SQ_BW_USHIFTR: return ">>>";
    default: return "?";
  }
}

const char *arith_text(unsigned op)
{
  switch (op)
  {
    case _OP_ADD: return "+";
    case _OP_SUB: return "-";
    case _OP_MUL: return "*";
    case _OP_DIV: return "/";
    // note passes only the five arithmetic opcodes, so the default stands for _OP_MOD.
    default: return "%";
  }
}

// The tag is tested before the string pointer is read, because a prototype's name need not be a
// string.
const char *proto_name(const SQFunctionProto *f)
{
  return f->Name().tag == OT_STRING ? f->Name().val.pString->Chars() : "<null-name>";
}

class Dumper
{
public:
  Dumper(DumpPrintFunction print, void *user) : print_(print), user_(user) {}

  void proto(SQFunctionProto *f, SQInteger marked);

private:
  // The attribute counts the hidden this as argument 1, so the format is 2 and the first variable
  // argument 3.
  void out(const char *format, ...) __attribute__((format(printf, 2, 3)));
  void value(const SQObject &o);
  void literal(const SQFunctionProto *f, SQInteger index);
  void instruction(SQFunctionProto *f, SQInteger i, bool hintWord);
  void note(SQFunctionProto *f, SQInteger i);

  DumpPrintFunction print_;
  void *user_;
  // Passed by address to FindLineEntry and carried from one instruction to the next. It belongs to
  // one prototype's line table, so proto sets it back to -1 before each listing.
  SQInteger lineHint_ = -1;
};

// vsnprintf terminates the buffer even when it cuts, so the callback gets a valid string of at
// most 4095 characters. The text lives on this stack frame: a callback that wants to keep it must
// copy it.
void Dumper::out(const char *format, ...)
{
  char buf[kPieceBuffer];
  {
    // The inner block ends before print_ is called, so the locale scope covers the formatting only
    // and the callback runs outside it.
    CLocaleScope cLocale;
    va_list args;
    va_start(args, format);
    vsnprintf(buf, sizeof buf, format, args);
    va_end(args);
  }
  print_(buf, user_);
}

void Dumper::value(const SQObject &o)
{
  uintptr_t address = uintptr_t(o.val.raw);
  switch (o.tag)
  {
    case OT_NULL: out("null"); break;
    case OT_BOOL: out("bool(%s)", o.val.nInteger ? "true" : "false"); break;
    case OT_INTEGER: out("int(%" PRId64 ")", int64_t(o.val.nInteger)); break;
    // Nine significant digits are enough to tell any two 32-bit floats apart.
    case OT_FLOAT: out("float(%1.9g)", double(o.val.fFloat)); break;
    case OT_STRING: out("string(\"%s\")", o.val.pString->Chars()); break;
    case OT_ARRAY: out("array(0x%" PRIxPTR " size=%d)", address, int(o.val.pArray->Size())); break;
    case OT_TABLE: out("table(0x%" PRIxPTR " size=%d)", address, int(o.val.pTable->CountUsed())); break;
    case OT_CLOSURE:
    case OT_FUNCPROTO:
    {
      // For a closure the address and name shown are those of its prototype, which lets a closure
      // be matched with a prototype printed elsewhere in the dump.
      SQFunctionProto *f = o.tag == OT_CLOSURE ? o.val.pClosure->function : o.val.pFunctionProto;
      out("%s(0x%" PRIxPTR " \"%s\")", GetTypeName(o), uintptr_t(f), proto_name(f));
      break;
    }
    case OT_NATIVECLOSURE:
    {
      const SQObjectPtr &n = o.val.pNativeClosure->name;
      out("%s(0x%" PRIxPTR " \"%s\")", GetTypeName(o), address,
          n.tag == OT_STRING ? n.val.pString->Chars() : "<null-name>");
      break;
    }
    case OT_GENERATOR:
    {
      const SQObjectPtr &c = o.val.pGenerator->closure;
      out("%s(0x%" PRIxPTR " \"%s\")", GetTypeName(o), address,
          c.tag == OT_CLOSURE ? proto_name(c.val.pClosure->function) : "<null-name>");
      break;
    }
    default:
    {
      const char *type = GetTypeName(o);
      out("%s(0x%" PRIxPTR ")", type ? type : "?", address);
      break;
    }
  }
}

// Operands are taken straight from the bytecode, so the index is checked here and a bad one prints
// "?" instead of reading past the literal table.
void Dumper::literal(const SQFunctionProto *f, SQInteger index)
{
  if (index >= 0 && index < f->nLiterals)
    value(f->literals[index]);
  else
    out("?");
}

// marked is an instruction index in this prototype and puts a '>' before that instruction. Any
// index outside the code, such as -1, marks nothing.
void Dumper::proto(SQFunctionProto *f, SQInteger marked)
{
  out("SQInstruction sizeof %d\n", int(sizeof(SQInstruction)));
  out("SQObject sizeof %d\n", int(sizeof(SQObject)));
  out("%s\n", kRule);
  out("*****FUNCTION [%s]\n", f->Name().tag == OT_STRING ? f->Name().val.pString->Chars() : "unknown");
  out("-----LITERALS\n");
  for (SQInt32 i = 0; i < f->nLiterals; i++)
  {
    out("[%d] ", int(i));
    value(f->literals[i]);
    out("\n");
  }
  out("-----STATIC MEMOS\n");
  for (SQInt32 i = 0; i < f->nStaticMemos; i++)
  {
    out("[%d] ", int(i));
    value(f->StaticMemos()[i]);
    out("\n");
  }
  out("-----RESULT TYPE MASK = 0x%X\n", unsigned(f->resultTypeMask));
  if (f->isAsync == 1)
    out("-----ASYNC\n");
  out("-----PARAMS\n");
  if (f->varParams)
    out("<<VARPARAMS>>\n");
  for (SQInt32 i = 0; i < f->nParameters; i++)
  {
    out("[%d] ", int(i));
    value(f->parameters[i]);
    out(", type mask = 0x%X\n", unsigned(f->ParamTypeMasks()[i]));
  }
  out("-----LOCALS\n");
  for (SQInt32 i = 0; i < f->nLocalVarInfos; i++)
  {
    const SQLocalVarInfo &l = f->LocalVarInfos()[i];
    out("[%d] %s \t%d %d\n", int(l.pos), l.name.tag == OT_STRING ? l.name.val.pString->Chars() : "?", int(l.startOp),
        int(l.endOp));
  }
  out("-----LINE INFO\n");
  for (SQInt32 i = 0; i < f->nLineInfos; i++)
  {
    SQLineEntry e = f->LineEntryAt(i);
    out("op [%d] line [%d]%s\n", int(e.op), int(e.line), e.dbgStep ? " dbgstep" : "");
  }
  out("-----dump\n");
  lineHint_ = -1;
  bool prevWantsHint = false;
  for (SQInteger i = 0; i < f->nInstructions; i++)
  {
    SQInteger line = 0;
    bool step = false;
    if (f->nLineInfos > 0)
    {
      SQLineEntry e = f->LineEntryAt(f->FindLineEntry(i, &lineHint_));
      line = e.line;
      step = e.dbgStep;
    }
    // A '-' after "line" shows that the line entry has its debug step flag set.
    out("[line%c%03d]%c[op %03d] ", step ? '-' : ' ', int(line), i == marked ? '>' : ' ', int(i));
    instruction(f, i, prevWantsHint);
    // An opcode with a hint word owns the slot after it, which is data. If op 5 has one, op 6 is
    // listed as a hint, and the first test keeps the byte that happens to lie in op 6's opcode
    // field from claiming op 7 as well.
    prevWantsHint = !prevWantsHint && sq_opcode_has_hint_word(f->Instructions()[i].op);
  }
  out("-----\n");
  out("stack size[%d]\n", int(f->stackSize));
  out("%s\n\n", kRule);
}

void Dumper::instruction(SQFunctionProto *f, SQInteger i, bool hintWord)
{
  const SQInstruction &in = f->Instructions()[i];
  const char *name = sq_opcode_name(in.op);
  switch (in.op)
  {
    case _OP_LOAD:
    case _OP_DLOAD:
    case _OP_PREPCALLK:
    case _OP_GETK:
      out("%15s %d ", name, int(in._arg0));
      literal(f, in._arg1);
      // _OP_DLOAD is two loads in one: literal _arg1 goes to register _arg0 and literal _arg3 to
      // register _arg2. For the other three opcodes _arg3 is printed as a plain number.
      if (in.op == _OP_DLOAD)
      {
        out(" %d ", int(in._arg2));
        literal(f, in._arg3);
      }
      else
        out(" %d %d", int(in._arg2), int(in._arg3));
      break;
    case _OP_LOADFLOAT:
    case _OP_JCMPF:
      // _arg1 carries the bits of a float here, so printing it as an integer would be meaningless.
      out("%15s %d %1.9g %d %d", name, int(in._arg0), double(sq_float_of_bits(in._arg1)), int(in._arg2), int(in._arg3));
      break;
    default:
      if (hintWord)
      {
        uint64_t word;
        // memcpy reads the first eight bytes of the slot as one number without breaking the
        // aliasing rules. The digits therefore follow the byte order of the machine.
        memcpy(&word, &in, sizeof word);
        out("HINT (0x%" PRIx64 ")", word);
      }
      else if (!name)
      {
        out("INVALID INSTRUNCTION (%d)", int(in.op));
        out("\n");
        // Leaves before note, as an unknown opcode gives its operands no meaning; the line has
        // been ended just above.
        return;
      }
      else
      {
        out("%15s %d %d %d %d", name, int(in._arg0), int(in._arg1), int(in._arg2), int(in._arg3));
        if (in.op == _OP_JMP)
          out("  // jump to %d", int(i + 1 + in._arg1));
      }
      break;
  }
  note(f, i);
  out("\n");
}

// Turns the operands into register notation, where rN is register N. In several opcodes 255 in an
// operand means "no register": a store without a result, or a return or yield of null. Opcodes
// without a case get no note.
void Dumper::note(SQFunctionProto *f, SQInteger i)
{
  const SQInstruction *code = f->Instructions();
  const SQInstruction &in = code[i];
  int a0 = in._arg0, a2 = in._arg2, a3 = in._arg3;
  SQInt32 a1 = in._arg1;
  // Jumps count from the next instruction: at op 10 a distance of 5 leads to 16, and -3 leads to
  // 8.
  int jump = int(i + 1 + a1);
  // Compare jumps with an immediate in _arg1 keep their distance in the _arg0 byte, read as signed
  // and so limited to -128..127. At op 20 a byte of 250 is -6 and leads to 15.
  int byteJump = int(i + 1 + (signed char)in._arg0);
  // Increments are signed bytes too: 255 is a step of -1.
  int step = (signed char)in._arg3;
  switch (in.op)
  {
    case _OP_DATA_NOP:
    {
      // With all operands zero this is a plain filler and gets no note. Otherwise it may stand
      // where a static memo load belongs, which the checks below confirm.
      if (a0 == 0 && a1 == 0 && a2 == 0 && a3 == 0)
        break;
      SQInteger t = i + SQInteger(sq_memo_distance(in));
      // The pair is accepted only if the target is a save inside the function whose own distance
      // leads back here. With i = 10 and a distance of 4, t is 14; the save must hold 5, since 14
      // + 1 - 5 = 10. The jump then goes to 15, just past the save.
      if (t <= 0 || t >= f->nInstructions || code[t].op != _OP_SAVE_STATIC_MEMO ||
          t + 1 - SQInteger(sq_memo_distance(code[t])) != i)
        break;
      // The low 15 bits of _arg1 are the memo index, and the auto mark is a separate flag in the
      // same operand.
      out("  // LOAD_STATIC_MEMO: staticmemo[%d] -> r%d, jump to %d%s", int(a1 & 0x7FFF), a0, int(t + 1),
          (a1 & SQ_STATIC_MEMO_AUTO) ? " (auto)" : "");
      break;
    }
    case _OP_LOAD:
    case _OP_LOADINT:
    case _OP_LOADFLOAT:
    case _OP_LOADROOT:
    case _OP_LOADBOOL:
    case _OP_LOADCALLEE: out("  // -> r%d", a0); break;
    case _OP_PATCH_DOCOBJ: out("  // patch docobj r%d", a0); break;
    case _OP_LOAD_MOVE: out("  // -> r%d, r%d -> r%d", a0, a3, a2); break;
    case _OP_DLOAD:
      out("  //");
      literal(f, a1);
      out(" -> r%d, ", a0);
      literal(f, a3);
      out(" -> r%d", a2);
      break;
    case _OP_TAILCALL: out("  // tailcall r%d(%d args) -> r%d", int(a1), a3, a0); break;
    case _OP_CALL: out("  // (call r%d) -> r%d", int(a1), a0); break;
    case _OP_PREPCALL: out("  // r%d[r%d] -> func=r%d, this=r%d", a2, int(a1), a0, a3); break;
    case _OP_PREPCALLK:
      out("  // r%d[", a2);
      literal(f, a1);
      out("] -> func=r%d, this=r%d", a0, a3);
      break;
    case _OP_GETK:
    case _OP_GET_LITERAL:
      out("  // r%d.[", a2);
      literal(f, a1);
      out("] -> r%d", a0);
      break;
    case _OP_MOVE: out("  // r%d -> r%d", int(a1), a0); break;
    case _OP_NEWSLOT: out("  // r%d[r%d] <- r%d", a2, int(a1), a3); break;
    case _OP_NEWSLOTK:
      out("  // r%d[", a2);
      literal(f, a1);
      out("] <- r%d", a3);
      break;
    case _OP_DELETE: out("  // delete r%d[r%d] -> r%d", int(a1), a2, a0); break;
    case _OP_SET:
    case _OP_SETI:
      out(in.op == _OP_SET ? "  // r%d[r%d] = r%d" : "  // r%d[%d] = r%d", a2, int(a1), a3);
      if (a0 != 255)
        out(" -> r%d", a0);
      break;
    case _OP_SETK:
    case _OP_SET_LITERAL:
      out("  // r%d[", a2);
      literal(f, a1);
      if (a0 == 255)
        out("] = r%d", a3);
      else
        out("] = r%d -> r%d", a3, a0);
      break;
    case _OP_GET: out("  // r%d[r%d] -> r%d", a2, int(a1), a0); break;
    case _OP_EQ:
    case _OP_NE:
    {
      const char *op = in.op == _OP_EQ ? "==" : "!=";
      // _arg3 selects what _arg1 means: zero makes it a register, anything else a literal index.
      if (a3 == 0)
        out("  // r%d %s r%d -> r%d", a2, op, int(a1), a0);
      else
      {
        out("  // r%d %s ", a2, op);
        literal(f, a1);
        out(" -> r%d", a0);
      }
      break;
    }
    case _OP_ADD:
    case _OP_SUB:
    case _OP_MUL:
    case _OP_DIV:
    case _OP_MOD: out("  // r%d %s r%d -> r%d", a2, arith_text(in.op), int(a1), a0); break;
    case _OP_ADDI: out("  // r%d %c %d -> r%d", a2, a3 == SQ_ADDI_SUBTRACT ? '-' : '+', int(a1), a0); break;
    case _OP_BITW: out("  // r%d %s r%d -> r%d", a2, bitw_text(unsigned(a3)), int(a1), a0); break;
    case _OP_RETURN:
      if (a0 == 255)
        out("  // return null");
      else
        out("  // return r%d", int(a1));
      break;
    // _arg1 is a count, not a last register: r3 with a count of 4 gives r3 to r6.
    case _OP_LOADNULLS: out("  // null -> [r%d .. r%d]", a0, int(a0 + a1 - 1)); break;
    case _OP_DMOVE: out("  // r%d -> r%d, r%d -> r%d", int(a1), a0, a3, a2); break;
    // _arg1 holds the jump distance here, so the right-hand register moves to _arg0. _OP_JCMPK
    // does the same with its literal index.
    case _OP_JCMP: out("  // if r%d %s r%d jump to %d", a2, cmp_jump_text(unsigned(a3)), a0, jump); break;
    case _OP_JCMPI: out("  // if r%d %s %d jump to %d", a2, cmp_jump_text(unsigned(a3)), int(a1), byteJump); break;
    case _OP_JCMPF:
      out("  // if r%d %s %g jump to %d", a2, cmp_jump_text(unsigned(a3)), double(sq_float_of_bits(a1)), byteJump);
      break;
    case _OP_JCMPK:
      out("  // if r%d %s ", a2, cmp_jump_text(unsigned(a3)));
      literal(f, a0);
      out(" jump to %d", jump);
      break;
    // A nonzero _arg2 turns the test round, so one opcode covers both jump if true and jump if
    // false.
    case _OP_JZ: out(a2 != 0 ? "  // if r%d jump to %d" : "  // if not r%d jump to %d", a0, jump); break;
    case _OP_SETOUTER:
      if (a0 == 255)
        out("  // r%d -> outer[%d]", a2, int(a1));
      else
        out("  // r%d -> outer[%d] -> r%d", a2, int(a1), a0);
      break;
    case _OP_GETOUTER: out("  // outer[%d] -> r%d", int(a1), a0); break;
    case _OP_NEWOBJ:
    {
      // Indexed by _arg3, so the order must follow the SQ_NEWOBJ_ values, with the class last. A
      // larger value prints "?".
      static const char *const kinds[] = {"table", "array", "class"};
      out("  // new %s -> r%d", a3 <= SQ_NEWOBJ_CLASS ? kinds[a3] : "?", a0);
      break;
    }
    case _OP_APPENDARRAY:
      out("  // r%d.append(", a0);
      switch (a2)
      {
        case SQ_APPEND_REGISTER: out("r%d", int(a1)); break;
        case SQ_APPEND_LITERAL: literal(f, a1); break;
        case SQ_APPEND_INT: out("%d", int(a1)); break;
        case SQ_APPEND_FLOAT: out("%1.9g", double(sq_float_of_bits(a1))); break;
        case SQ_APPEND_BOOL: out("%s", a1 ? "true" : "false"); break;
        default: out("unknown"); break;
      }
      out(")");
      break;
    case _OP_COMPARITH:
      // _arg1 packs two registers, the container in the high 16 bits and the right-hand value in
      // the low 16, and _arg3 is the operator character itself. With _arg1 = 0x00030007, _arg2 = 5
      // and _arg3 = '+' the note reads r3[r5] += r7.
      out("  // r%d[r%d] %c= r%d -> r%d", int(a1 >> 16), a2, a3, int(a1 & 0xFFFF), a0);
      break;
    case _OP_COMPARITH_K:
      out("  // r%d.[", int(a1 >> 16));
      literal(f, a2);
      out("] %c= r%d -> r%d", a3, int(a1 & 0xFFFF), a0);
      break;
    case _OP_INC: out("  // r%d[r%d] += %d -> r%d", int(a1), a2, step, a0); break;
    case _OP_INCL: out("  // r%d += %d", int(a1), step); break;
    case _OP_PINC: out("  // r%d[r%d] (old -> r%d) += %d", int(a1), a2, a0, step); break;
    case _OP_PINCL: out("  // r%d (old -> r%d) += %d", int(a1), a0, step); break;
    case _OP_CMP: out("  // r%d %s r%d -> r%d", a2, cmp_text(unsigned(a3)), int(a1), a0); break;
    case _OP_EXISTS: out("  // r%d in r%d -> r%d", a2, int(a1), a0); break;
    case _OP_INSTANCEOF: out("  // r%d instanceof r%d -> r%d", a2, int(a1), a0); break;
    case _OP_AND: out("  // if r%d is false: r%d -> r%d, jump to %d", a2, a2, a0, jump); break;
    case _OP_OR: out("  // if r%d is true: r%d -> r%d, jump to %d", a2, a2, a0, jump); break;
    case _OP_NEG: out("  // -r%d -> r%d", int(a1), a0); break;
    case _OP_NOT: out("  // !r%d -> r%d", int(a1), a0); break;
    case _OP_BWNOT: out("  // ~r%d -> r%d", int(a1), a0); break;
    case _OP_CLOSURE:
      out("  // closure ");
      // The index, the entry's tag and its name are checked in turn, each making the next read
      // valid. If one fails, only the target register is printed.
      if (a1 >= 0 && a1 < f->nFunctions && f->functions[a1].tag == OT_FUNCPROTO &&
          f->functions[a1].val.pFunctionProto->Name().tag == OT_STRING)
        out("%s", f->functions[a1].val.pFunctionProto->Name().val.pString->Chars());
      out(" -> r%d", a0);
      break;
    case _OP_YIELD:
      if (a1 == 255)
        out("  // yield null");
      else
        out("  // yield r%d", int(a1));
      break;
    case _OP_RESUME: out("  // resume r%d -> r%d", int(a1), a0); break;
    case _OP_PREFOREACH:
      // The iterator takes three registers in a row from _arg2; _OP_FOREACH names the first two as
      // key and value.
      out("  // init iter r%d -> [r%d..r%d], if empty jump to %d", a0, a2, a2 + 2, jump);
      break;
    case _OP_POSTFOREACH: out("  // if iter r%d dead jump to %d", a0, jump); break;
    case _OP_FOREACH: out("  // iter r%d next -> key=r%d, val=r%d, jump to %d", a0, a2, a2 + 1, jump); break;
    case _OP_CLONE: out("  // clone r%d -> r%d", int(a1), a0); break;
    case _OP_TYPEOF: out("  // typeof r%d -> r%d", int(a1), a0); break;
    case _OP_PUSHTRAP: out("  // catch -> r%d, jump to %d", a0, jump); break;
    case _OP_POPTRAP: out("  // pop %d trap(s)", a0); break;
    case _OP_THROW: out("  // throw r%d", a0); break;
    case _OP_NEWSLOTA: out("  // r%d[r%d] <- r%d %s", int(a1), a2, a3, (a0 & 2) ? " static" : ""); break;
    case _OP_GETBASE: out("  // base -> r%d", a0); break;
    case _OP_CLOSE: out("  // close outers from r%d", int(a1)); break;
    case _OP_NULLCOALESCE: out("  // if r%d != null: r%d -> r%d, jump to %d", a2, a2, a0, jump); break;
    case _OP_NULLCALL: out("  // (if r%d then call r%d) -> r%d", int(a1), int(a1), a0); break;
    case _OP_LOAD_STATIC_MEMO:
      out("  // staticmemo[%d] -> r%d, jump to %d", int(a1), a0, int(i + SQInteger(sq_memo_distance(in)) + 1));
      break;
    case _OP_SAVE_STATIC_MEMO:
    {
      // Steps back to the load this save belongs to, the reverse of the sum used for _OP_DATA_NOP:
      // at op 14 a distance of 5 gives 10.
      SQInteger k = i + 1 - SQInteger(sq_memo_distance(in));
      // a distance that leaves the function names no load: -1 for its register
      int loadTarget = k >= 0 && k < f->nInstructions ? int(code[k]._arg0) : -1;
      out("  // r%d -> staticmemo[%d], r%d -> r%d, modify instr at %d%s", a0, int(a1 & 0x7FFF), a0, loadTarget,
          int(k), (a1 & SQ_STATIC_MEMO_AUTO) ? " (auto)" : "");
      break;
    }
    case _OP_FREEZE: out("  // freeze r%d -> r%d", int(a1), a0); break;
    case _OP_CHECK_TYPE: out("  // check r%d type mask=0x%X", a0, unsigned(a1)); break;
    case _OP_FASTCALL: out("  // (fastcall r%d) -> r%d", int(a1), a0); break;
    default: break;
  }
}

// Nested prototypes are printed before the one that holds them. The mark is an index into the
// outermost code only, so they get -1.
void dump_recursive(Dumper &d, SQFunctionProto *f, bool recursive, SQInteger marked)
{
  if (recursive)
    for (SQInt32 i = 0; i < f->nFunctions; i++)
      if (f->functions[i].tag == OT_FUNCPROTO)
        dump_recursive(d, f->functions[i].val.pFunctionProto, true, -1);
  d.proto(f, marked);
}

// fputs prints the text as it is; used as a printf format, a '%' from a script string would be
// taken for a placeholder.
void print_to_stdout(const SQChar *text, void *) { fputs(text, stdout); }
} // namespace

void dumpBytecode(DumpPrintFunction print, void *user, SQFunctionProto *proto, bool recursive, SQInteger marked)
{
  Dumper d(print, user);
  dump_recursive(d, proto, recursive, marked);
}

// Lists only the given prototype, without its nested functions.
void dumpBytecodeToStdout(SQFunctionProto *proto, SQInteger marked)
{
  dumpBytecode(&print_to_stdout, nullptr, proto, false, marked);
}

} // namespace SQCompilation
