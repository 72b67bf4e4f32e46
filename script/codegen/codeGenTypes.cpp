// Static types: what is known of a value's type at compile time, and the
// checks of values against declared types.
#include "codeGenInternal.h"

#include <nuvel/compiler/codeGen.h>

namespace SQCompilation
{

CodeGenVisitor::TypeCheck CodeGenVisitor::staticTypeCheck(Expr *, SQInt32)
{
  return TYPE_CHECK_UNDECIDED;
}

} // namespace SQCompilation
