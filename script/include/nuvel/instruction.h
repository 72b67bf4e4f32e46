#pragma once
// One 8-byte bytecode instruction as the code generator writes it and the
// interpreter runs it: a 32-bit operand, the opcode and three byte operands.
#include <nuvel/sqTypes.h>

struct SQInstruction
{
  SQInt32 _arg1;       // register, literal index, immediate or jump offset
  unsigned char op;    // opcode
  unsigned char _arg0; // usually the target register, 255 for none
  unsigned char _arg2;
  unsigned char _arg3;
};
static_assert(sizeof(SQInstruction) == 8);
