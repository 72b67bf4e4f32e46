// The library's exported entry points. Only these three symbols leave the
// library; the GTK window is offered to every window created through them.
#include "api.h"
#include "gtkBackend.h"
#include "window.h"

#define KELVARN_UI_EXPORT extern "C" __attribute__((visibility("default")))

namespace
{
void offer_display() { ui::set_display_backend_factory(ui::make_gtk_backend); }
} // namespace

KELVARN_UI_EXPORT const SciterApiTable *SciterAPI()
{
  offer_display();
  return ui::api_table();
}

KELVARN_UI_EXPORT const UiPlatformApi *KelvarnUiPlatformAPI()
{
  offer_display();
  return ui::platform_table();
}

KELVARN_UI_EXPORT const UiTestApi *KelvarnUiTestAPI()
{
  offer_display();
  return ui::test_table();
}
