#pragma once
// The script module "tarsk.shell": `shell_execute({cmd, file, params, dir,
// ...})` through the engine's shell_execute (osApiWrappers/tarsShellExec.h):
// http/https addresses and existing folders to xdg-open, programs started
// with one argument and never through a shell, everything else refused with
// the "unsupported: shell_execute(...)" line.
class SqModules;

namespace bindnuvel
{
void bind_tarsk_shell(SqModules *modules);
} // namespace bindnuvel
