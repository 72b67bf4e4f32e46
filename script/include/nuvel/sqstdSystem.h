#pragma once
// The system library ("system" module: environment, shell command, remove
// and rename), the date-time library ("datetime" module: processor clock,
// wall-clock time, broken-down dates) and the host's command line as
// "__argv" (script/corelibs/).
#include <nuvel/nuvel.h>

// Each adds its functions to the table at the top of the stack (it stays
// there); 0, or -1 with the last error set.
SQRESULT sqstd_register_systemlib(SQVM *v);
SQRESULT sqstd_register_datetimelib(SQVM *v);

// Sets "__argv" in the root table to a new array of the argc strings.
SQRESULT sqstd_register_command_line_args(SQVM *v, SQInteger argc, const SQChar *const *argv);
