#pragma once
// Small tests of expression shapes that many of the checker's checks share:
// wrapper stripping, name styles (upper-case constants, length-like names,
// boolean prefixes) and whether an expression has a boolean shape. None
// reports anything; the tests that need the checker's knowledge of values
// (isStringValued, calleeName) are CheckerVisitor members.
#include <nuvel/compiler/ast.h>

namespace SQCompilation
{

// One leading PAREN or STATIC_MEMO removed, then every PAREN below it; a
// STATIC_MEMO under a PAREN stays. Null for null or a missing operand.
Expr *stripGrouping(Expr *expression);
// Every PAREN removed.
Expr *skipParens(Expr *expression);
// Every STATIC_MEMO, INLINE_CONST and PAREN removed.
Expr *skipValueWrappers(Expr *expression);

// A field name, identifier or string literal without an ASCII lower-case
// letter (the empty text included); false for anything else.
bool isUpperCaseName(const Expr *expression);
// The name reached through slot keys and callees ends in or is made of a
// length word: len, itemCount, get_size, x.len(); not lengthy or numItems.
bool isLengthLikeName(Expr *expression);
// A comparison, 'in', '!' or bool literal, looked for at the right end of
// a chain of '??', '||' and '&&' (parentheses are not looked through).
bool isBooleanShaped(const Expr *expression);
// The name begins with a configured bool prefix that is followed by its
// end, '_' or an ASCII upper-case letter.
bool hasBoolPrefix(const char *name);

} // namespace SQCompilation
