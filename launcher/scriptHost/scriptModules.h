#pragma once
// The launcher's own native modules, registered by the script host in this
// order ("launcher.net" of netModule, then "launcher.system" and
// "launcher.kavdownload" come after them).
class SqModules;
struct SQVM;
namespace Sqglue
{
class Object;
}

namespace scripthost
{
// "launcher.sciter": the window's DOM by id or selector.
void register_launcher_sciter(SqModules *modules);
// "app.window": exit, caption, slide show, alerts, tray no-ops.
void register_app_window(SqModules *modules);
// "launcher.vendors": Steam and Epic questions of the scripts.
void register_launcher_vendors(SqModules *modules);
// A script value taken by its truth, as the language's `if` takes it.
bool truth_of(SQVM *vm, const Sqglue::Object &value);
} // namespace scripthost
