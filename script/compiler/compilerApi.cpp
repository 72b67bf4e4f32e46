#include <nuvel/compiler/diagnostics.h>
#include <nuvel/sqcompiler.h>

bool sq_setdiagnosticstatebyname(const SQChar *text_id, bool enable)
{
  return SQCompilation::switchDiagnosticByTextId(text_id, enable);
}

bool sq_setdiagnosticstatebyid(SQInt32 number, bool enable)
{
  return SQCompilation::switchDiagnosticById(number, enable);
}

void sq_printdiagnostics(FILE *out) { SQCompilation::printDiagnosticList(out); }

void sq_enablesyntaxwarnings(bool enable) { SQCompilation::switchSyntaxWarnings(enable); }
