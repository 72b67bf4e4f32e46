#pragma once
// The engine's settings getter: a process-wide function pointer whose
// default answers null, so readers of the settings (the language keys, the
// script bindings) fall back to their defaults until the start-up points it
// at a settings block.
class DataBlock;

using settings_getter_t = DataBlock *(*)();
extern settings_getter_t dgs_get_settings;
