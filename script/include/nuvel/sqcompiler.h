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

// ---- compiling ----
namespace SQCompilation
{
struct AstHandle;
struct ImportRecord;
}

// Compiles the text (size bytes) and pushes the main function as a new
// closure, 0; -1 with the compiler's error as the last error, nothing
// pushed. bindings: a table of names the code sees as constants, or null.
SQRESULT sq_compilebuffer(SQVM *v, const SQChar *s, SQInteger size, const SQChar *sourcename, SQBool raiseerror,
                          const HSQOBJECT *bindings);
// An empty tree handle, released with sq_releaseast.
SQCompilation::AstHandle *sq_newast(SQVM *v);
// The parsed tree, or null after a reported error. The source name is kept
// up to its first 255 characters.
SQCompilation::AstHandle *sq_parsetoast(SQVM *v, const SQChar *s, SQInteger size, const SQChar *sourcename,
                                        SQBool preserveComments, SQBool raiseerror);
// A null handle does nothing.
void sq_releaseast(SQVM *v, SQCompilation::AstHandle *ast);
// Compiles a kept tree (which stays as it was) and pushes the closure.
SQRESULT sq_translateasttobytecode(SQVM *v, SQCompilation::AstHandle *ast, const HSQOBJECT *bindings,
                                   const SQChar *s, SQInteger size, SQBool raiseerror);
// Runs the static analyser over a kept tree (which stays as it was); its
// warnings go to the compiler's outlets. bindings: the module's bindings
// table, or null.
void sq_analyzeast(SQVM *v, SQCompilation::AstHandle *ast, const HSQOBJECT *bindings, const SQChar *s,
                   SQInteger size);
using SQTREEPRINTFUNCTION = void (*)(const SQChar *text, SQUserPointer user);
// The tree as an indented outline; a handle without a tree prints "(null)".
void sq_dumpast(SQVM *v, SQCompilation::AstHandle *ast, SQBool showPositions, SQTREEPRINTFUNCTION print,
                SQUserPointer user);
// The imports at the head of the tree; the records borrow from it. -1 when
// the handle, its tree or an output is missing.
SQRESULT sq_getimports(SQVM *v, SQCompilation::AstHandle *ast, SQInteger *count,
                       SQCompilation::ImportRecord **records);
void sq_freeimports(SQVM *v, SQInteger count, SQCompilation::ImportRecord *records);
