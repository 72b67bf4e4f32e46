#pragma once
// The script module "regexp2": PCRE-syntax regular expressions over UTF-8
// text. Requiring it yields the class; calling the class with a pattern
// makes an instance holding a PcreRegExp (bindNuvelEx/pcreRegExp.h).
class SqModules;

namespace bindnuvel
{
// Makes the class "regexp2" in the manager's VM and registers it as the
// module "regexp2" (a name already taken is left as it is).
void bind_regexp2(SqModules *modules);
} // namespace bindnuvel
