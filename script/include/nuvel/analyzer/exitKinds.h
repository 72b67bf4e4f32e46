#pragma once
// What a function body can hand back to its caller, from the tree alone:
// a mask of exit kinds and whether every path leaves through a return or a
// throw. The function, callback and switch checks read it.
#include <nuvel/compiler/ast.h>

#include <cstdint>

namespace SQCompilation
{

class CheckerVisitor;

enum ExitKind : uint32_t
{
  EK_NOTHING = 0x001,  // a return without value, or an assignment
  EK_NULL = 0x002,     // null, or maybe null (null-safe access or call)
  EK_BOOL = 0x004,
  EK_NUMBER = 0x008,
  EK_STRING = 0x010,
  EK_TABLE = 0x020,
  EK_ARRAY = 0x040,
  EK_FUNCTION = 0x080,
  EK_CALL = 0x100,     // the value comes from a call
  EK_UNKNOWN = 0x200,
  EK_THROW = 0x400,
  EK_CLASS = 0x800,
};

// The low 32 bits: the kinds; bit 32: every path leaves.
using ExitKinds = uint64_t;
constexpr ExitKinds EK_ALL_PATHS_EXIT = ExitKinds(1) << 32;

inline uint32_t exitKindMask(ExitKinds k) { return uint32_t(k); }
inline bool allPathsExit(ExitKinds k) { return (k & EK_ALL_PATHS_EXIT) != 0; }

// The kinds a statement (usually a function body) exits with. The visitor
// answers the string-valued and callee-name tests of calls.
ExitKinds evaluateExitKinds(const CheckerVisitor &visitor, Statement *statement);
// The kind of one expression, by its shape and, for names and calls, by
// how they are named.
uint32_t expressionKind(const CheckerVisitor &visitor, Expr *expression);

} // namespace SQCompilation
