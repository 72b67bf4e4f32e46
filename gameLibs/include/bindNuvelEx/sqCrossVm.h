#pragma once
// Script values belong to one VM. These copy a value from one VM's stack
// onto another's by rebuilding it there member by member, and call a
// closure that lives in another VM with copied arguments and result.
#include <nuvel/nuvel.h>

class MemString;

// Containers this deep are refused ("Value nested too deeply (depth: %d)"),
// so a value that contains itself ends as a failed copy, not a stack overflow.
constexpr int kCrossVmCopyDepthLimit = 200;

// Pushes onto dst a copy of src's value at idx. Strings arrive cut at their
// first zero byte; arrays, tables and blobs are copied deeply; classes and
// other instances arrive as tables of the members iteration yields. On
// success exactly one new value stands on dst's top; on failure the
// partly built value (or null) stands there for the caller to remove, and
// `error` (when given) holds the reason; only a refused thread check or a
// destination stack that cannot take one more value pushes nothing.
bool copy_value_between_vms(SQVM *src, SQInteger idx, SQVM *dst, MemString *error);
// The same at a nesting depth (0 for the top value, which empties `error`).
bool copy_value_between_vms_rec(SQVM *src, SQInteger idx, SQVM *dst, int depth, MemString *error);

// Runs inside a native of src whose stack holds `this` at 1, a path at 2 (an
// array of key strings, one key string, or anything else for none) and the
// call's arguments from 3 on. Follows the path from `target` in dst and, when
// it ends at a script closure, calls it with the container it was found in
// (without a path: the value below on dst's stack, or null) as `this` and
// copies of the arguments. 1 with the copied result (or null when the path
// does not lead to a script closure) on src's stack; a negative result after
// raising the reason in src. dst's stack is left as it was.
SQInteger call_function_in_other_vm(SQVM *src, SQVM *dst, const HSQOBJECT &target);
