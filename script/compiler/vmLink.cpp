#include <nuvel/compiler/vmLink.h>

namespace
{
SQCompilerLastErrorSink g_last_error_sink = nullptr;
}

SQCompilerLastErrorSink sq_compiler_set_last_error_sink(SQCompilerLastErrorSink sink)
{
  SQCompilerLastErrorSink old = g_last_error_sink;
  g_last_error_sink = sink;
  return old;
}

SQCompilerLastErrorSink sq_compiler_last_error_sink() { return g_last_error_sink; }
