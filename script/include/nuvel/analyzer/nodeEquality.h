#pragma once
// Structural equality of two syntax trees, as the analyser's checks ask it:
// "is this the same expression (or statement) as that one?". Positions,
// type-mask caches and docstrings never count.
#include <nuvel/compiler/ast.h>

#include <cstdint>

namespace SQCompilation
{

// True when both trees have the same kinds and the same compared parts.
// Either argument may be null: two nulls are equal, a null and a node are
// not. IMPORT, SETFIELD, SETSLOT and the marks equal only themselves.
bool nodesEqual(const Node *a, const Node *b);

// A hash that any two trees nodesEqual calls equal share (from the kinds,
// names, literal values and operands of the first few levels), so that a
// search for equal trees only compares those of one bucket.
uint64_t nodesEqualHash(const Node *node);

// Literal kind, then value: strings by bytes, integers exactly, floats by
// numeric equality of the stored float (0.0 equals -0.0), bools exactly,
// null always. Shared with the difference measure.
bool literalsEqual(const LiteralExpr *a, const LiteralExpr *b);

// An enum constant's value: literals as by literalsEqual, anything else
// (or an absent value) by nodesEqual.
bool enumValuesEqual(const Expr *a, const Expr *b);

// Byte comparison of two texts of the tree; null equals only null.
bool textsEqual(const char *a, const char *b);

} // namespace SQCompilation
