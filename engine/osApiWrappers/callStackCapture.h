#pragma once
// The platform's stack walk behind one pointer, so tests can stand in a
// stack of known depth.
using call_stack_backtrace_fn = int (*)(void **frames, int max);
extern call_stack_backtrace_fn call_stack_backtrace;
