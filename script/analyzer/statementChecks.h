#pragma once
// The checks of statements, statement sequences and function returns
// (private to the analyser). The statement slots call the bundle of their
// node kind before they descend; the block slot runs the sequence checks
// over its statements, the function slot the return checks and the table
// slot the duplicate-function check. Each returns at once in a muted pass.
#include <nuvel/analyzer/checkerVisitor.h>

namespace SQCompilation
{

// Statement slots: what each runs before its scope handling.
void checkBlockStatements(CheckerVisitor &v, Block *block);            // w266, w205, then the sequence checks
void checkIfStatement(CheckerVisitor &v, IfStatement *s);              // w224, w212, w329, w327, w213, w232, w262
void checkWhileStatement(CheckerVisitor &v, WhileStatement *loop);     // w217, w224, w262
void checkDoWhileStatement(CheckerVisitor &v, DoWhileStatement *loop); // w217
void checkForStatement(CheckerVisitor &v, ForStatement *loop);         // w217, w279, w324, w262
void checkForeachStatement(CheckerVisitor &v, ForeachStatement *loop); // w217, w220, w262
void checkSwitchStatement(CheckerVisitor &v, SwitchStatement *s);      // w211, w275
void checkStatementResult(CheckerVisitor &v, ExprStatement *s);        // w221, w238

// If chains, switch fall-through, indentation and loop headers.
void checkDuplicateIfCondition(CheckerVisitor &v, IfStatement *s); // w212
void checkRepeatedCondition(CheckerVisitor &v, IfStatement *s);    // w329
void checkSubsumedIfCondition(CheckerVisitor &v, IfStatement *s);  // w327
void checkMissedBreak(CheckerVisitor &v, SwitchStatement *s);      // w275
// previous and current: consecutive non-empty statements of one block.
void checkIndentation(CheckerVisitor &v, Statement *previous, Statement *current); // w315
void checkLoopVariable(CheckerVisitor &v, ForStatement *loop); // w279
void checkForDirection(CheckerVisitor &v, ForStatement *loop); // w324
// The if that an else branch continues the chain with, or null.
IfStatement *nextElseIf(Statement *branch);
// -1, 0 or +1: the sign an expression surely has (0 when unknown).
SQInt32 numericSign(const CheckerVisitor &v, Expr *e);

// Returns of one function.
void checkFunctionReturns(CheckerVisitor &v, FunctionExpr *function); // w239, w225, w226, w260
void checkReturnsSameValue(CheckerVisitor &v, FunctionExpr *function); // w331
bool isNamedLikeShouldReturn(const char *name);

// Repeated code among sibling statements or table members.
void checkAssignedTwice(CheckerVisitor &v, Block *block);           // w206
void checkAssignedBack(CheckerVisitor &v, Block *block);            // w330
void checkDuplicateFunctions(CheckerVisitor &v, Block *block);      // w255, w258
void checkDuplicateAssignedExprs(CheckerVisitor &v, Block *block);  // w257, w259
void checkDuplicateTableFunctions(CheckerVisitor &v, TableExpr *t); // w255, w258
void compareFunctions(CheckerVisitor &v, FunctionExpr *first, FunctionExpr *second);
// What compareFunctions reports for the bodies' difference d;
// firstComplexity is the first body's computeComplexity with a cut-off of
// three function units, worked out here when negative.
void reportFunctionPair(CheckerVisitor &v, FunctionExpr *first, FunctionExpr *second, SQInt32 d,
                        SQInt32 firstComplexity = -1);

} // namespace SQCompilation
