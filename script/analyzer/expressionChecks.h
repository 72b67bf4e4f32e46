#pragma once
// The checks of one operator, ternary or access node (private to the
// analyser). The expression slots call them when the node is met, before
// its operands are visited, in a fixed order; each reports through the
// checker's report doors, so nothing leaves a muted pass.
#include <nuvel/analyzer/checkerVisitor.h>

namespace SQCompilation
{

// The expression known to stand behind e (e itself when nothing is known).
inline Expr *resolvedValue(const CheckerVisitor &v, Expr *e)
{
  SQInt32 step = -1;
  return v.resolveValue(e, step);
}

// Operator priority, shape and operand kinds.
void checkAndOrParen(CheckerVisitor &v, BinExpr *e);              // w202
void checkBitwiseBoolParen(CheckerVisitor &v, BinExpr *e);        // w203
void checkNullCoalescingPriority(CheckerVisitor &v, BinExpr *e);  // w240
void checkAssignedToItself(CheckerVisitor &v, BinExpr *e);        // w209
void checkSameOperands(CheckerVisitor &v, BinExpr *e);            // w216
void checkDeclInExpression(CheckerVisitor &v, BinExpr *e);        // w286
void checkDivision(CheckerVisitor &v, BinExpr *e);                // w234, w304, w235
void checkBitwiseApplyToBool(CheckerVisitor &v, BinExpr *e);      // w204
void checkEqualityParens(CheckerVisitor &v, BinExpr *e);          // w306, w223
void checkRelativeBoolComparison(CheckerVisitor &v, BinExpr *e);  // w305
void checkCopyOfExpression(CheckerVisitor &v, BinExpr *e);        // w229
void checkConstInBoolExpr(CheckerVisitor &v, BinExpr *e);         // w233
void checkShiftPriority(CheckerVisitor &v, BinExpr *e);           // w236
void checkContainerComparison(CheckerVisitor &v, BinExpr *e);     // w250
void checkBoolPassedToStrange(CheckerVisitor &v, BinExpr *e);     // w254
void checkKeyAndFunctionName(CheckerVisitor &v, Expr *key, Expr *value); // w256
void checkPlusString(CheckerVisitor &v, BinExpr *e);              // w264
void checkTernaryPriority(CheckerVisitor &v, TerExpr *e);         // w215
void checkTernarySameBranches(CheckerVisitor &v, TerExpr *e);     // w214

// Fixed conditions and redundancy.
enum ConstantTruth : SQInt32
{
  CT_UNKNOWN = -1,
  CT_FALSE = 0,
  CT_TRUE = 1,
};
ConstantTruth constantTruth(const CheckerVisitor &v, Expr *e);
ConstantTruth constantComparison(const CheckerVisitor &v, BinExpr *comparison);
// A literal kind (LK_*), or -1 when the kind is not known.
SQInt32 resultKind(const CheckerVisitor &v, Expr *e);
void checkConstantBinary(CheckerVisitor &v, BinExpr *e);            // w232
void checkConstantTernaryCondition(CheckerVisitor &v, TerExpr *e);  // w232
void checkRedundantNullTernary(CheckerVisitor &v, TerExpr *e);      // w284
void checkRedundantRangePair(CheckerVisitor &v, BinExpr *e);        // w284
void checkDuplicateTernaryCondition(CheckerVisitor &v, TerExpr *e); // w323
void checkUselessNullCoalescing(CheckerVisitor &v, BinExpr *e);     // w283
void checkCannotBeNull(CheckerVisitor &v, BinExpr *e);              // w285
void checkCannotBeNullCall(CheckerVisitor &v, CallExpr *call);      // w285
void checkRangeCheck(CheckerVisitor &v, BinExpr *e);                // w287

// Values maybe null or empty, and likely wrong mutations.
void checkNullableOperands(CheckerVisitor &v, BinExpr *e);          // w200, w208
void checkNullableIndex(CheckerVisitor &v, GetSlotExpr *access);    // w210
void checkBoolIndex(CheckerVisitor &v, GetSlotExpr *access);        // w222
void checkNullableReceiver(CheckerVisitor &v, AccessExpr *access);  // w248
void checkNullableCallee(CheckerVisitor &v, CallExpr *call);        // w248
void checkEmptyContainerAccess(CheckerVisitor &v, AccessExpr *access); // w339
bool isMutableLiteral(Expr *e);
const ParamDecl *paramWithMutableDefault(const CheckerVisitor &v, Expr *e);
// w335 at node when the access `mutated` stands for changes a parameter's
// mutable default.
void checkMutatingDefault(CheckerVisitor &v, Node *node, Expr *mutated);
void checkModifiedContainer(CheckerVisitor &v, Node *node, Expr *receiver); // w292
void checkParamAssignInLambda(CheckerVisitor &v, BinExpr *e);       // w321

// Calls.
void checkLibraryCallForms(CheckerVisitor &v, CallExpr *call); // w270, w318, w319
void checkRequire(CheckerVisitor &v, CallExpr *call);          // w241
void checkPersistId(CheckerVisitor &v, CallExpr *call);        // w293
void checkRestrictedCall(CheckerVisitor &v, CallExpr *call);   // w278, w297, w280
void checkFormatArguments(CheckerVisitor &v, CallExpr *call);  // w231
void checkSubstArguments(CheckerVisitor &v, CallExpr *call);   // w334
void checkForgotSubst(CheckerVisitor &v, LiteralExpr *literal); // w271
// The call forms of w292, w281 and w335: a call of a function listed as
// modifying its object.
void checkModifyingCall(CheckerVisitor &v, CallExpr *call);
void checkCallbackResult(CheckerVisitor &v, CallExpr *call);   // w308, w320, w322
void checkSameArgs(CheckerVisitor &v, CallExpr *call);         // w338

// Call arity, after the call's children were visited.
// The script function (or class constructor, isClass set) a callee holds.
FunctionRecord *findCalleeFunction(CheckerVisitor &v, Expr *callee, bool &isClass);
// True when the callee is a conditional: w337 then stands for w288/w289.
bool checkConditionalArity(CheckerVisitor &v, CallExpr *call);
void checkCallArity(CheckerVisitor &v, CallExpr *call); // w288 with w314, w289

// Field accesses.
void checkMissingField(CheckerVisitor &v, GetFieldExpr *access);  // w312 with w314
void checkUsedFromStatic(CheckerVisitor &v, GetFieldExpr *access); // w244
void markEnumMemberUse(CheckerVisitor &v, GetFieldExpr *access);
// ::name read (not the target of a new slot): a use for the cross-file report.
void recordRootTableRead(CheckerVisitor &v, GetFieldExpr *access);

// Type-name strings.
bool isTypeCall(const CheckerVisitor &v, Expr *e);
bool isTypeofExpression(const CheckerVisitor &v, Expr *e);
bool isTypeName(const char *text);
// The one type name the text seems a misspelling of, or null.
const char *suggestTypeName(const char *text);
void checkTypeStrings(CheckerVisitor &v, BinExpr *e);   // w325
void checkTypeofStrings(CheckerVisitor &v, BinExpr *e); // w326

} // namespace SQCompilation
