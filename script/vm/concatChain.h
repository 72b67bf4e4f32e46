#pragma once
// String building in the plain interpreter loop: `s = a + b + c ...` adds
// onto one register, and every step but the last makes a string that the
// next step throws away (interned, hashed, freed).
#include <nuvel/instruction.h>
#include <nuvel/vm.h>

// For `_OP_ADD d` of a and b, plain texts (strings, numbers, bools, null)
// with at least one string: joins them and the instructions after the add
// (at next, up to end) that only append plain text to d — `_OP_ADD d, x, d`,
// and `_OP_LOAD x, k` followed by such an add — and stores the one string
// in d. Returns how many instruction words after the add it ran (the loads
// set their registers), or -1 when a and b are not such a pair or do not
// fit its buffer: the caller then runs the general operation. When the
// joined string is then only the key of `_OP_GET d, d, t` of a table that
// holds it as a slot, the get runs too, without the string being made.
SQInteger sq_concat_chain(SQVM *v, SQObjectPtr *regs, const SQObjectPtr *lits, const SQInstruction *next,
  const SQInstruction *end, unsigned d, const SQObject &a, const SQObject &b);
