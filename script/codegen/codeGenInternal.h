#pragma once
// Small helpers the code generator's files share.
#include <nuvel/object.h>

namespace SQCompilation
{

inline void mark_immutable(SQObjectPtr &o) { o.setFlags(o.flags | SQOBJ_FLAG_IMMUTABLE); }

} // namespace SQCompilation
