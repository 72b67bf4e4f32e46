#pragma once
// The one thing the compiler needs of a VM thread that is not in the shared
// state: its last-error slot. The thread layer installs the setter when it
// starts up; with none installed a compile error still reaches the outlets
// and throws, it is just not stored.
#include <nuvel/object.h>

using SQCompilerLastErrorSink = void (*)(SQVM *v, const SQObject &error);

// Process-wide, like the diagnostic switches; returns the previous setter.
SQCompilerLastErrorSink sq_compiler_set_last_error_sink(SQCompilerLastErrorSink sink);
SQCompilerLastErrorSink sq_compiler_last_error_sink();
