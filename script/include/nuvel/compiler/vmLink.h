#pragma once
// The one thing the compiler needs of a VM thread that is not in the shared
// state: its last-error slot. By default a compile error is stored there
// (nothing is stored when the compile runs without a thread); tests replace
// the setter to watch what reaches it.
#include <nuvel/object.h>

using SQCompilerLastErrorSink = void (*)(SQVM *v, const SQObject &error);

// Process-wide, like the diagnostic switches; returns the previous setter.
// A null setter stores nothing.
SQCompilerLastErrorSink sq_compiler_set_last_error_sink(SQCompilerLastErrorSink sink);
SQCompilerLastErrorSink sq_compiler_last_error_sink();
// The default setter: the thread's last error becomes the message.
void sq_compiler_store_last_error(SQVM *v, const SQObject &error);
