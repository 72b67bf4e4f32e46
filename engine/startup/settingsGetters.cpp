/*
 * Starts the settings getter as a function that returns null.
 */
#include <startup/tarsSettings.h>

namespace
{
DataBlock *no_settings() { return nullptr; }
} // namespace

settings_getter_t dgs_get_settings = no_settings;
