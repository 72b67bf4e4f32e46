#pragma once
// The process-wide table of compiler hints and warnings. Every part of the
// compiler names a diagnostic by its row (DiagnosticsId); users silence rows
// by id or text id, or per line and file with comment marks (CompileContext).
#include <nuvel/sqTypes.h>

#include <cstdio>
#include <string>

namespace SQCompilation
{

enum DiagnosticSeverity : SQInt32
{
  DS_HINT = 0,
  DS_WARNING = 1,
};

enum DiagnosticSubsystem : SQInt32
{
  DSS_LEXER = 0,
  DSS_PARSER = 1,
  DSS_ANALYZER = 2,
  DSS_CONSTANT_CODE = 3,
};

struct DiagnosticDescriptor
{
  const char *format;
  SQInt32 severity;
  SQInt32 subsystem;
  SQInt32 number;
  const char *textId;
  bool disabled;
};

enum DiagnosticsId : SQInt32
{
#define DEF_DIAGNOSTIC(id, severity, subsystem, number, text_id, format) id,
#include <nuvel/compiler/diagnosticTable.inc>
#undef DEF_DIAGNOSTIC
  DI_NUM_OF_DIAGNOSTICS
};

// The row of an id (0 .. DI_NUM_OF_DIAGNOSTICS - 1).
DiagnosticDescriptor &diagnostic_descriptor(SQInt32 id);
char diagnostic_letter(SQInt32 severity);            // 'h' or 'w'
const char *diagnostic_severity_name(SQInt32 severity); // "HINT" or "WARNING"

// The message of a row: "WARNING: w205 (unreachable-code) " and the row's
// format filled with the arguments, appended to *out. A pointer, because the
// last named argument before "..." must not be a reference.
void formatDiagnostic(SQInt32 id, std::string *out, ...);
void formatDiagnosticV(SQInt32 id, std::string &out, va_list args);

// Lists every row: "w%d (%s)", the format with placeholders shown as "***",
// a blank line.
void printDiagnosticList(FILE *out);
// Set `disabled` to !enable on the first row that matches; false when none does.
bool switchDiagnosticByTextId(const char *text_id, bool enable);
bool switchDiagnosticById(SQInt32 number, bool enable);
// Every warning row of the lexer, the parser and the constant code.
void switchSyntaxWarnings(bool enable);

} // namespace SQCompilation
