#pragma once
// Dropping the computed static expressions of a function so that they are
// evaluated again on their next run (after the bindings they read changed).
#include <nuvel/funcProto.h>

namespace SQCompilation
{
// For f and, first, every nested prototype: each loaded memo is released
// from the shared state's reference table (when reference counted), set to
// null, and its load instruction turned back into the pending no-op.
void resetStaticMemos(SQFunctionProto *f, SQSharedState *ss);
} // namespace SQCompilation
