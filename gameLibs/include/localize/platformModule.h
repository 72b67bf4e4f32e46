#pragma once
// The native module "platform": platform, host and architecture names, the
// locale and default language, and the console model with its constants.
class SqModules;

namespace bindnuvel
{
void bind_platform(SqModules *modules);
} // namespace bindnuvel
