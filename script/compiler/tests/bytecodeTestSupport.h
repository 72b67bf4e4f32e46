#pragma once
// Function-state tests: a script system with a compile context, a main
// state and a nested one, instruction builders and printing, and a small
// verifier of the invariants every emitted or optimised array keeps.
#include "compilerTestSupport.h"

#include <nuvel/compiler/funcState.h>
#include <nuvel/compiler/opcodeNames.h>

#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

inline SQInstruction ins(SQOpcode op, unsigned a0 = 0, SQInt32 a1 = 0, unsigned a2 = 0, unsigned a3 = 0)
{
  return SQInstruction{a1, op, (unsigned char)a0, (unsigned char)a2, (unsigned char)a3};
}

inline SQInt32 float_bits(SQFloat f)
{
  SQInt32 bits;
  memcpy(&bits, &f, sizeof bits);
  return bits;
}

inline SQFloat bits_float(SQInt32 bits)
{
  SQFloat f;
  memcpy(&f, &bits, sizeof f);
  return f;
}

inline bool operator==(const SQInstruction &a, const SQInstruction &b)
{
  return a.op == b.op && a._arg0 == b._arg0 && a._arg1 == b._arg1 && a._arg2 == b._arg2 && a._arg3 == b._arg3;
}

inline void PrintTo(const SQInstruction &i, std::ostream *os)
{
  const char *name = sq_opcode_name(i.op);
  *os << (name ? name : "?") << "(" << int(i._arg0) << ", " << i._arg1 << ", " << int(i._arg2) << ", "
      << int(i._arg3) << ")";
}

inline std::vector<SQInstruction> code_of(const SQCompilation::FunctionState &fs)
{
  return std::vector<SQInstruction>(fs.instructions.begin(), fs.instructions.end());
}

// What must hold of a state's arrays: jumps land inside the function (or
// just past its end), registers are below 255 where they must be slots,
// pending memo loads and their saves point at each other, line records
// ascend and start at existing instructions. Empty when all hold.
std::string verify_bytecode(const SQCompilation::FunctionState &fs);

class FuncStateTest : public VmTest
{
protected:
  void SetUp() override
  {
    VmTest::SetUp();
    recorder = std::make_unique<OutletRecorder>(ss);
    arena = std::make_unique<SQCompilation::Arena>(ss->allocCtx, "t");
    ctx = std::make_unique<SQCompilation::CompileContext>("t.nut", nullptr, ss, "", 0, arena.get(), false, nullptr);
    main = std::make_unique<SQCompilation::FunctionState>(ss, nullptr, ctx.get());
    main->sourceName = str("t.nut");
  }
  void TearDown() override
  {
    main.reset();
    ctx.reset();
    arena.reset();
    recorder.reset();
    VmTest::TearDown();
  }

public:
  std::unique_ptr<OutletRecorder> recorder;
  std::unique_ptr<SQCompilation::Arena> arena;
  std::unique_ptr<SQCompilation::CompileContext> ctx;
  std::unique_ptr<SQCompilation::FunctionState> main;
};
