#pragma once
// Small helpers the code generator's files share.
#include <nuvel/compiler/ast.h>
#include <nuvel/compiler/closureHoisting.h>
#include <nuvel/object.h>

namespace SQCompilation
{

// Declaration flags of the code generator.
constexpr unsigned char DECL_ASSIGNABLE = 0x01;
constexpr unsigned char DECL_PURE_VALUE = 0x02;
constexpr unsigned char DECL_DESTRUCTURED = 0x08;
constexpr unsigned char DECL_FREEZE_CALL = 0x10;
constexpr unsigned char DECL_PURE_CALL = 0x20;
constexpr unsigned char DECL_TOP_LEVEL = 0x40;

// A jump whose offset is patched once its target is known.
constexpr SQInt32 UNRESOLVED_JUMP = -1234;

inline bool is_access(const Expr *e) { return e->op == TO_GETFIELD || e->op == TO_GETSLOT; }

inline bool on_base(const Expr *e)
{
  return is_access(e) && static_cast<const AccessExpr *>(e)->receiver->op == TO_BASE;
}

inline bool same_string(const SQObject &a, const SQObject &b)
{
  return a.tag == OT_STRING && b.tag == OT_STRING && a.val.pString == b.val.pString;
}

inline void mark_immutable(SQObjectPtr &o) { o.setFlags(o.flags | SQOBJ_FLAG_IMMUTABLE); }

} // namespace SQCompilation
