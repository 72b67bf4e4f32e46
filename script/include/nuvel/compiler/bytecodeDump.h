#pragma once
// Text dump of a compiled function for people debugging the compiler: the
// prototype's tables, its line information and every instruction with a
// note of what it does. Each piece of text (at most 4095 characters) goes
// to the callback as it is produced.
#include <nuvel/funcProto.h>

struct SQFunctionProto;

namespace SQCompilation
{

using DumpPrintFunction = void (*)(const SQChar *text, void *user);

// With recursive set, every nested function first (each recursively, with
// nothing marked), then proto. marked: the instruction flagged ">", -1 none.
void dumpBytecode(DumpPrintFunction print, void *user, SQFunctionProto *proto, bool recursive, SQInteger marked);
// proto alone on standard output.
void dumpBytecodeToStdout(SQFunctionProto *proto, SQInteger marked);

} // namespace SQCompilation
