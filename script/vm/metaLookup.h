#pragma once
// Whether a value provides a metamethod: only tables, user data and
// instances with a delegate do, through their own metamethod lookup.
#include <nuvel/object.h>

inline bool sq_provides_metamethod(SQVM *v, const SQObject &o, SQMetaMethod mm, SQObjectPtr &out)
{
  if (!sq_is_delegable(o.tag))
    return false;
  SQDelegable *d = o.val.pDelegable;
  return d->delegate && d->GetMetaMethod(v, mm, out);
}
