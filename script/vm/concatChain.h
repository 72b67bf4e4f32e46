#pragma once
// String building in the plain interpreter loop: `s = a + b + c ...` adds
// onto one register, and every step but the last makes a string that the
// next step throws away (interned, hashed, freed).
#include <nuvel/funcProto.h>
#include <nuvel/instruction.h>
#include <nuvel/vm.h>

#include <cstdint>

// `_OP_ADD` (the instruction word) of operands that are not two numbers,
// followed at next by the rest of the prototype's code. For plain texts
// (strings, numbers, bools, null) with at least one string it joins them
// and the instructions after the add that only append plain text to its
// register d (`_OP_ADD d, x, d`, and `_OP_LOAD x, k` followed by such an
// add; the loads set their registers) and stores the one string in d; when
// that string is then only the key of `_OP_GET d, d, t` of a table that
// holds it as a slot, the get runs too, without the string being made.
// Anything else (or a join too long for its buffer) runs the general
// operation. Returns how many instruction words after the add it ran, or
// -1 on an error (the thread's last error set).
SQInteger sq_add_run(SQVM *v, SQObjectPtr *regs, const SQObjectPtr *lits, const SQInstruction *next,
  SQFunctionProto *proto, uint64_t word);
