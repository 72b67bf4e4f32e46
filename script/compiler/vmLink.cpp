// Where the compiler meets the VM: the compile error stored as the thread's last error, through a replaceable sink.
// The sink is process-wide; tests replace it to watch what reaches the thread.
#include <nuvel/compiler/vmLink.h>
#include <nuvel/vm.h>

void sq_compiler_store_last_error(SQVM *v, const SQObject &error)
{
  if (v)
    v->Raise_Error(error);
}

namespace
{
SQCompilerLastErrorSink g_last_error_sink = &sq_compiler_store_last_error;
}

SQCompilerLastErrorSink sq_compiler_set_last_error_sink(SQCompilerLastErrorSink sink)
{
  SQCompilerLastErrorSink old = g_last_error_sink;
  g_last_error_sink = sink;
  return old;
}

SQCompilerLastErrorSink sq_compiler_last_error_sink() { return g_last_error_sink; }
