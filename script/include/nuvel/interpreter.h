#pragma once
// The bytecode interpreter's two entries: the plain loop and the copy that
// reports line, call and return events to the debug hook. Both are
// installed by default (calls.cpp); sq_set_interpreter(sq_interpret,
// sq_interpret_debug) puts them back after a test took them out.
#include <nuvel/vm.h>

bool sq_interpret(SQVM *v, SQObjectPtr &first, SQInteger nargs, SQInteger stackbase, SQObjectPtr &outres,
                  bool raiseerror, SQInteger kind);
bool sq_interpret_debug(SQVM *v, SQObjectPtr &first, SQInteger nargs, SQInteger stackbase, SQObjectPtr &outres,
                        bool raiseerror, SQInteger kind);
