#pragma once
// The analyser's scan of raw source text for a space or tab right before a
// line end.
#include <nuvel/sqTypes.h>

namespace SQCompilation
{

// Reports w277 (space-at-eol) at the line and 0-based column of each space or
// tab followed by a line feed, a carriage return or a NUL, with width 1,
// through the VM's compiler outlets. Comments cannot silence it, only the
// diagnostic's switch can. The text's last byte is never looked at.
void checkTrailingSpaces(SQVM *vm, const SQChar *source_name, const SQChar *text, SQInteger length);

} // namespace SQCompilation
