#pragma once
// Test-only bytecode assembler: builds function prototypes from named
// opcodes, with labels for jumps and static-memo distances, literals, nested
// prototypes and line entries, and checks every operand against the
// prototype it builds (registers below the stack size, literal and function
// indexes in range, offsets that fit their field) before anything is
// allocated. Interpreter tests use it until script source can be compiled.
#include <nuvel/funcProto.h>

#include <string>
#include <vector>

// What one operand byte or word of an opcode holds, for the checks.
enum class AsmOperand : char
{
  Any = '-',       // not checked
  Reg = 'r',       // a register of the frame
  Target = 't',    // a register, or 255 for none
  Literal = 'k',   // a literal index
  Function = 'f',  // a nested-function index
  Jump = 'j',      // a 32-bit jump offset from the next instruction
  ByteJump = 'J',  // a signed-byte jump offset from the next instruction
  MemoAhead = 'm', // distance (high byte here, low byte in the next field) to a later save
  MemoBack = 'M',  // distance from the next instruction back to the pending load
};

struct AsmOpcodeInfo
{
  const char *name;     // "_OP_ADD"
  const char *operands; // what _arg0, _arg1, _arg2, _arg3 hold (AsmOperand characters)
};

// Info for opcode op (below SQ_OPCODE_COUNT).
const AsmOpcodeInfo &asm_opcode_info(unsigned op);
// Opcode by its name; -1 for an unknown name.
int asm_opcode_by_name(const std::string &name);

class BytecodeAssembler
{
public:
  explicit BytecodeAssembler(SQSharedState *ss) : ss_(ss) {}

  BytecodeAssembler &stackSize(unsigned n);
  BytecodeAssembler &name(const char *text);
  // Adds a parameter ("this" first, as script functions have it), with
  // its type mask.
  BytecodeAssembler &param(const char *text, SQUnsignedInteger32 typeMask = 0xFFFFFFFF);
  BytecodeAssembler &source(const char *text);
  // A local-variable record: the name of stack slot pos, live from
  // instruction startOp to endOp (inclusive).
  BytecodeAssembler &local(const char *text, unsigned pos, unsigned startOp, unsigned endOp);
  // A parameter with a default value: the stack slot its default is taken
  // from when the closure is made.
  BytecodeAssembler &defaultParam(unsigned pos);

  // Appends a literal, answering its index.
  SQInt32 literal(const SQObjectPtr &value);
  // Appends a nested prototype, answering its index.
  SQInt32 function(SQFunctionProto *proto);
  // Declares a captured variable for closures made of this prototype
  // (type 0: register src of the enclosing frame, 1: its outer value src),
  // answering its outer index.
  SQInt32 outer(unsigned type, SQInteger src, const char *name = "o");

  // Names the position of the next instruction.
  BytecodeAssembler &label(const std::string &name);
  // Line entry for the next instruction.
  BytecodeAssembler &line(SQInteger line, bool dbgStep = true);

  // One instruction; _OP_SET_LITERAL and _OP_GET_LITERAL get their zero
  // hint word after it. Answers the instruction's position.
  SQInteger emit(SQOpcode op, unsigned a0 = 0, SQInt32 a1 = 0, unsigned a2 = 0, unsigned a3 = 0);
  SQInteger emitFloat(SQOpcode op, unsigned a0, SQFloat a1, unsigned a2 = 0, unsigned a3 = 0);
  // An instruction whose jump or memo distance field (as the opcode's
  // operand table says) is resolved against target when the prototype is built.
  SQInteger emitTo(SQOpcode op, const std::string &target, unsigned a0 = 0, SQInt32 a1 = 0, unsigned a2 = 0,
                   unsigned a3 = 0);

  // The pending load and the save of one static expression: a memo index
  // (with SQ_STATIC_MEMO_AUTO when wanted) and the labels of the other half.
  SQInteger memoLoad(unsigned target, SQInt32 memo, const std::string &saveLabel);
  SQInteger memoSave(unsigned valueReg, SQInt32 memo, const std::string &loadLabel);

  // The prototype, or null with the reason in error. The assembler is left as it was.
  SQFunctionProto *build(std::string *error);

private:
  struct Fixup
  {
    SQInteger at;
    std::string target;
    int field; // 0..3 for _arg0.._arg3
  };
  bool check(std::string *error) const;
  bool resolve(std::vector<SQInstruction> &code, std::string *error) const;
  bool findLabel(const std::string &name, SQInteger *pos) const;

  SQSharedState *ss_;
  unsigned stackSize_ = 0;
  std::string name_ = "test";
  std::string source_ = "assembled";
  std::vector<std::string> params_;
  std::vector<SQUnsignedInteger32> paramMasks_;
  struct Local
  {
    std::string name;
    unsigned pos, startOp, endOp;
  };
  std::vector<Local> locals_;
  std::vector<SQInt32> defaults_;
  std::vector<SQObjectPtr> literals_;
  std::vector<SQObjectPtr> functions_;
  struct Outer
  {
    unsigned type;
    SQInteger src;
    std::string name;
  };
  std::vector<Outer> outers_;
  std::vector<std::pair<std::string, SQInteger>> labels_;
  std::vector<SQLineEntry> lines_;
  std::vector<SQInstruction> code_;
  std::vector<Fixup> fixups_;
  SQInt32 memoCount_ = 0;
  std::string pendingError_;
};
