#pragma once
// The compiler's part of the public API: the diagnostic record handed to
// the host's diagnostic callback, and the process-wide diagnostic switches.
#include <nuvel/sqTypes.h>

#include <cstdio>

struct SQCompilerDiagnostic
{
  SQInt32 number;      // the row's number; -1 for an error
  const SQChar *textId; // "" for an error
  SQInt32 line;
  SQInt32 column;
  SQInt32 width;
  const SQChar *message;
  const SQChar *fileName;
  bool isError;
};

// Whether a row with this text id (e.g. "unreachable-code") or number exists;
// it is switched on or off.
bool sq_setdiagnosticstatebyname(const SQChar *text_id, bool enable);
bool sq_setdiagnosticstatebyid(SQInt32 number, bool enable);
// The whole table, one row per entry.
void sq_printdiagnostics(FILE *out);
// The lexer's, parser's and constant code's warnings at once.
void sq_enablesyntaxwarnings(bool enable);
