#pragma once
// Kind ranges and casts the analyser's walks share (private to the analyser).
#include <nuvel/compiler/ast.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_set>

namespace SQCompilation::analyzer_detail
{

// NULLC to MODEQ: BinExpr, the kind names the operator.
inline bool is_binary_kind(SQUnsignedInteger32 op) { return op >= TO_NULLC && op <= TO_MODEQ; }
// NOT to PAREN, and DELETE: UnExpr.
inline bool is_unary_kind(SQUnsignedInteger32 op) { return (op >= TO_NOT && op <= TO_PAREN) || op == TO_DELETE; }
// '=' and the compound assignments '+=' to '%=' (NEWSLOT excluded).
inline bool is_modifying_assignment(SQUnsignedInteger32 op)
{
  return op == TO_ASSIGN || (op >= TO_PLUSEQ && op <= TO_MODEQ);
}
inline bool is_access_kind(SQUnsignedInteger32 op)
{
  return op == TO_GETFIELD || op == TO_SETFIELD || op == TO_GETSLOT || op == TO_SETSLOT;
}

// The nodes a chain-following loop has met (a = b; b = a ends). Most chains
// are a few links long and such loops run for nearly every operand of a file,
// so the first links are kept inline and only longer chains use the hash set.
class VisitedNodes
{
public:
  // Whether the node is new (it is recorded).
  bool insert(const Node *n)
  {
    if (std::find(first_, first_ + count_, n) != first_ + count_)
      return false;
    if (count_ < inline_count)
    {
      first_[count_++] = n;
      return true;
    }
    if (!later_)
      later_.emplace();
    return later_->insert(n).second;
  }

private:
  static constexpr size_t inline_count = 16;
  const Node *first_[inline_count];
  size_t count_ = 0;
  // Made only for a walk past the inline nodes: most walks are short, and
  // they run for nearly every operand.
  std::optional<std::unordered_set<const Node *>> later_;
};

// PAREN and STATIC_MEMO wrappers, any number, looked through.
inline Expr *strip_wrappers(Expr *e)
{
  while (e && (e->op == TO_PAREN || e->op == TO_STATIC_MEMO))
    e = static_cast<UnExpr *>(e)->argument;
  return e;
}

inline bool is_null_literal(const Expr *e)
{
  return e && e->op == TO_LITERAL && static_cast<const LiteralExpr *>(e)->kind == LK_NULL;
}

// The access path of an expression: names joined by '.', with "base" and
// "::" as roots; false when the expression has none.
bool access_path(const Expr *e, std::string &out);

template <class T> const T *as(const Node *n) { return static_cast<const T *>(n); }

// The hash steps the analyser's tree hashes share.
inline uint64_t hash_mix(uint64_t h, uint64_t value)
{
  h ^= value + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
  h ^= h >> 31;
  return h * 0xbf58476d1ce4e5b9ull;
}
inline constexpr uint64_t kAbsentHash = 0x9e3779b97f4a7c15ull;
// Equal for texts textsEqual calls equal; null differs from "".
inline uint64_t text_hash(const char *s)
{
  if (!s)
    return kAbsentHash;
  uint64_t h = 0xcbf29ce484222325ull;
  for (; *s; s++)
    h = (h ^ uint8_t(*s)) * 0x100000001b3ull;
  return h;
}

// The name the duplicate-code measures compare: a generated name of an
// anonymous function (it begins with '(') counts as no name, so two
// anonymous functions written alike match.
inline const char *compared_function_name(const FunctionExpr *f)
{
  return f->name && f->name[0] != '(' ? f->name : "";
}

} // namespace SQCompilation::analyzer_detail
