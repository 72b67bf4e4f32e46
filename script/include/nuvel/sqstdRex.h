#pragma once
// The script system's regular expressions over bytes: a backtracking
// matcher whose work per match or search is bounded by a step budget, so a
// hostile pattern or subject ends with the "aborted" state instead of
// hanging the script thread. All memory comes from the VM allocator.
#include <nuvel/sqTypes.h>

struct SQAllocContext;
struct SQRex;

// One subexpression of the last match: begin is null when the group took
// no part in it.
struct SQRexMatch
{
  const SQChar *begin;
  SQInteger len;
};

// Null on failure, with *error set to a fixed English message (the error
// place may be null).
SQRex *sqstd_rex_compile(SQAllocContext *ctx, const SQChar *pattern, const SQChar **error);
void sqstd_rex_free(SQRex *exp);

// True when the whole zero-terminated text matches.
SQBool sqstd_rex_match(SQRex *exp, const SQChar *text);
// The first match starting anywhere in [text_begin, text_end]; '^' anchors at
// text_begin. The out pointers may be null.
SQBool sqstd_rex_searchrange(SQRex *exp, const SQChar *text_begin, const SQChar *text_end, const SQChar **out_begin,
                             const SQChar **out_end);
SQBool sqstd_rex_search(SQRex *exp, const SQChar *text, const SQChar **out_begin, const SQChar **out_end);

// Subexpressions counting the whole match (0).
SQInteger sqstd_rex_getsubexpcount(SQRex *exp);
SQBool sqstd_rex_getsubexp(SQRex *exp, SQInteger n, SQRexMatch *subexp);
// True when the last match or search ran out of its step budget, over a
// stack limit or out of memory; such a call answered false.
SQBool sqstd_rex_aborted(SQRex *exp);

// The message the script methods raise for an aborted match.
inline constexpr const SQChar *SQREX_ABORTED_MESSAGE = "regexp match aborted: pattern too complex for this input";

// The script class "regexp" (constructor(pattern), match, search, capture,
// subexpcount, _typeof), added to the table at the top of the stack as slot
// "regexp". 0, or -1 with the stack as it was.
SQRESULT sqstd_register_regexp_class(SQVM *v);
// The class's type tag: natives elsewhere check an argument is a regexp
// with sq_getinstanceup against it.
SQUserPointer sqstd_regexp_typetag();
