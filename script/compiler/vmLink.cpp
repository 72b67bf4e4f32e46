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
