#pragma once
// The printed names of the 82 opcodes ("_OP_LOAD", ...), in opcode order:
// the bytecode dump shows them and test tools look opcodes up by them.
#include <nuvel/instruction.h>

// Name of an opcode; null for a number at or above SQ_OPCODE_COUNT.
const char *sq_opcode_name(unsigned op);
// Opcode with that name; -1 for an unknown name.
int sq_opcode_by_name(const char *name);
