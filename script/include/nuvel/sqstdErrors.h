#pragma once
// Standard error reporting of a script system (script/diagnostics/): the
// compiler diagnostic handler, the run-time error handler with its
// CALLSTACK and LOCALS text, that text as a string, and the formatted
// raise/push helpers every native binding reports its argument errors with.
//
// All printed text goes through the VM's error-print function
// (sq_geterrorfunc) as "%s" with finished text; without one, printing and
// both handlers do nothing. Numbers in the text are written under the "C"
// locale.
#include <nuvel/nuvel.h>

// Installs sqstd_compiler_error_handler and a native closure of
// sqstd_runtime_error_handler (three values checked) as the VM's handlers.
void sqstd_seterrorhandlers(SQVM *v);

// (VM, kind, message, source, line, column, extra text or null): prints
// "%s\n" message, "%s:%d:%d\n" source, line and column, then the extra text.
void sqstd_compiler_error_handler(SQVM *v, const SQChar *desc, const SQChar *source, SQInteger line,
                                  SQInteger column, const SQChar *extra);
// The VM's error handler: receiver, error value, asynchronous context (null
// outside a task). Prints "\nAN ERROR HAS OCCURRED [...]\n" and the call
// stack, or the task trace when no script frame is on the stack.
SQInteger sqstd_runtime_error_handler(SQVM *v);

// "\nCALLSTACK\n", one "*FUNCTION [name()] source:line\n" per level (the
// running native skipped), "\nLOCALS\n" and the locals of levels 0 to 9.
void sqstd_printcallstack(SQVM *v);
// The same text pushed as one string; "Cannot allocate memory" when the
// first buffer cannot be had.
SQRESULT sqstd_formatcallstackstring(SQVM *v);
// Pushes "\nERROR TRACE\n" and the task trace of the value; -1, nothing
// pushed, when no trace text comes out.
SQRESULT sqstd_push_error_trace(SQVM *v, const HSQOBJECT &trace);
// The call-stack string when a script frame is on the stack, else the error
// trace of a non-null value; -1 otherwise.
SQRESULT sqstd_push_callstack_or_trace(SQVM *v, const HSQOBJECT &trace);
// Pushes the value at idx as a string: a string unchanged, anything else as
// its short description ("integer 5", "<table>").
void sqstd_push_error_string(SQVM *v, SQInteger idx);

// printf-style message raised as the script error; answers -1. The format
// is the caller's own text, never script data.
SQRESULT sqstd_throwerrorf(SQVM *v, const SQChar *fmt, ...)
#if defined(__GNUC__)
  __attribute__((format(printf, 2, 3)))
#endif
  ;
// printf-style text pushed as a string (null when formatting fails).
void sqstd_pushstringf(SQVM *v, const SQChar *fmt, ...)
#if defined(__GNUC__)
  __attribute__((format(printf, 2, 3)))
#endif
  ;
