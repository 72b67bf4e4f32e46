// "app.window": what the scripts may do to the window and the application.
// The window, its boxes, the slide show and the exit belong to the shell;
// this module only binds them.
#include "scriptModules.h"

#include <launcher/launcherShutdown.h>
#include <launcher/messageBox.h>
#include <launcher/pageBehaviors.h>

#include <bindNuvelEx/sqglueTable.h>
#include <nuvel/sqModules.h>

#include <cmath>

namespace scripthost
{
namespace
{
// exit([code]): a float truncated toward zero, an integer's low 32 bits.
SQInteger window_exit(SQVM *vm)
{
  int32_t code = 0;
  if (sq_gettop(vm) >= 2)
  {
    if (sq_gettype(vm, 2) == OT_FLOAT)
    {
      SQFloat f = 0;
      sq_getfloat(vm, 2, &f);
      const double t = std::trunc(double(f));
      // Out of range or NaN would be undefined as a conversion.
      code = std::isfinite(t) && t >= -2147483648.0 && t <= 2147483647.0 ? int32_t(t) : 0;
    }
    else
    {
      SQInteger i = 0;
      sq_getinteger(vm, 2, &i);
      code = int32_t(uint32_t(uint64_t(i)));
    }
  }
  request_app_exit(code);
  return 0;
}

// The caption argument is shown nowhere (nor by the info and error boxes).
bool quest_message(const char *text, const char *) { return ask_yes_no_alert(text); }

// No tray and no minimising on this platform.
void do_nothing() {}
void do_nothing_1(const char *) {}
void do_nothing_2(const char *, const char *) {}
} // namespace

void register_app_window(SqModules *modules)
{
  Sqglue::Table t(modules->getVM());
  bind_native_function(t, "exit", window_exit, -1, ".n", nullptr, 0, nullptr, true);
  // An empty caption or carousel text changes nothing (the shell's rule).
  t.BindFunc("exitToUpdateLauncher", exit_to_apply_update)
    .BindFunc("setCaption", set_window_caption)
    .BindFunc("updateCarousel", update_carousel)
    .BindFunc("infoMessage", show_info_alert)
    .BindFunc("errorMessage", show_error_alert)
    .BindFunc("questMessage", quest_message)
    .BindFunc("minimize", do_nothing)
    .BindFunc("minimizeToTray", do_nothing)
    .BindFunc("setTrayIconTooltip", do_nothing_1)
    .BindFunc("displayTrayBalloon", do_nothing_2);
  modules->addNativeModule("app.window", t);
}
} // namespace scripthost
