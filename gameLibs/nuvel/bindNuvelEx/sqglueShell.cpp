// The module "tarsk.shell".
#include <bindNuvelEx/tarskShell.h>

#include <bindNuvelEx/sqglueArgs.h>
#include <bindNuvelEx/sqglueModule.h>

#include <nuvel/sqModules.h>
#include <osApiWrappers/tarsShellExec.h>
#include <util/tarsWideText.h>

#include <string>
#include <vector>

namespace bindnuvel
{
namespace
{
// Keys are read raw: what the table only inherits through a delegate is
// not part of the request.
bool truth_key(SQVM *vm, const char *key, bool fallback) { return Sqglue::ReadTruthKey(vm, 2, key, fallback, true); }
std::string string_key(SQVM *vm, const char *key, const char *fallback)
{
  return Sqglue::ReadStringKey(vm, 2, key, fallback, true);
}

std::vector<wchar_t> to_wide(const std::string &text)
{
  std::vector<wchar_t> wide(text.size() + 1, 0);
  if (!utf8_to_wide_buf(wide.data(), int(wide.size()), text.c_str(), int(text.size())))
    wide.assign(1, 0);
  return wide;
}

SQInteger shell_execute_native(SQVM *vm)
{
  // force_sync and hidden are read for their place in the request; starts
  // here never wait and have no window of their own to hide.
  truth_key(vm, "force_sync", true);
  truth_key(vm, "hidden", false);
  const bool wide = truth_key(vm, "convert_to_wide_string", false);
  const std::string cmd = string_key(vm, "cmd", "open"), file = string_key(vm, "file", ""),
                    params = string_key(vm, "params", ""), dir = string_key(vm, "dir", "");
  if (cmd.empty())
    return sq_throwerror(vm, "cmd should be set!");
  if (file.empty() && dir.empty())
    return sq_throwerror(vm, "file or/and dir should be set!");
  if (wide)
    shell_execute_w(to_wide(cmd).data(), to_wide(file).data(), to_wide(params).data(), to_wide(dir).data());
  else
    shell_execute(cmd.c_str(), file.c_str(), params.c_str(), dir.c_str());
  return 0;
}

const SQDeclaredFunction kFunctions[] = {
  {shell_execute_native, "shell_execute(params: table): null",
   "params are: {cmd:string, file:string, dir:string, params:string, force_sync:boolean, hidden:boolean}\n"
   "file or dir should be set. params is optional"},
};
} // namespace

void bind_tarsk_shell(SqModules *modules) { add_declared_module(modules, "tarsk.shell", kFunctions); }
} // namespace bindnuvel
