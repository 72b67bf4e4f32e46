#pragma once
// The native module "tarsk.localize": texts by key with default texts,
// named placeholders and plural forms, language queries, extra table files,
// re-initialisation from a block, and the CJK line-break marks.
#include <nuvel/nuvel.h>

#include <string>

class SqModules;

namespace bindnuvel
{
// The text with "{name}" replaced by each string-keyed slot's string form
// and "{name=a/b/...}" by the plural form of the slot's integer value;
// params_idx 0: no params, the text unchanged.
std::string format_loc_text(SQVM *vm, const char *text, SQInteger params_idx);

void bind_tarsk_localize(SqModules *modules);
} // namespace bindnuvel
