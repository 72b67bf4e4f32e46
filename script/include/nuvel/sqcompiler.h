#pragma once
// The compiler's part of the public API: the diagnostic record handed to
// the host's diagnostic callback, the process-wide diagnostic switches and
// the bytecode dump.
#include <nuvel/object.h>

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

// Receives each finished piece of dump text (a printf-style host passes it
// on as "%s", never as a format).
using SQDUMPPRINTFUNCTION = void (*)(const SQChar *text, SQUserPointer user);
// A closure's prototype or a prototype, nested functions first; marked is
// the instruction flagged with ">" (-1 none). Any other value prints
// "Object is not a FunctionProto".
void sq_dumpbytecode(SQVM *v, HSQOBJECT obj, SQDUMPPRINTFUNCTION print, SQUserPointer user, SQInteger marked);
