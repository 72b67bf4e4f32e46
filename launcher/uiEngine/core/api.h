#pragma once
// The engine's three tables. The library's exported entry points return
// them; tests of the engine call them directly.
#include <ui/sciterApi.h>

namespace ui
{
const SciterApiTable *api_table();
const UiPlatformApi *platform_table();
const UiTestApi *test_table();
} // namespace ui
