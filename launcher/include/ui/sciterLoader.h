#pragma once
// Binding the UI engine library at run time. The launcher never links it:
// the first call finds "sciter-osx-64.dylib" by its plain name or beside the
// executable (its folder, the bundle's Frameworks folder, the folder that
// holds the bundle), takes the table from its `SciterAPI` export and keeps it
// for the rest of the run. A library or symbol that cannot be found ends the
// process with exit code 1, after writing the reason to stderr and the log.
#include <ui/sciterApi.h>

#include <string>

// With a non-null table: that table becomes the one every later call
// returns (nothing is opened). With null: the kept table, binding the
// library on the first call.
const SciterApiTable *get_sciter_api(const SciterApiTable *inject = nullptr);

// The window and loop table of the same library; null when the table was
// injected or the library has none.
const UiPlatformApi *get_ui_platform_api();

// The binding itself, from a given executable folder (no trailing '/'):
// opens the library, takes its table and keeps both. Exits on failure.
const SciterApiTable *bind_sciter_library(const std::string &executable_folder);

// The folder of the running executable, symbolic links resolved.
std::string sciter_executable_folder();
