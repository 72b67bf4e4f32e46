#pragma once
// The member groups of the class, each adding its natives to the class
// object, and the slot helpers they share.
#include <nuvel/nuvel.h>

namespace bindnuvel::blk
{
// A native closure slot: exact parameter count (with `this`; negative: at
// least) and an optional type mask.
void add_native(SQVM *vm, const HSQOBJECT &cls, const char *name, SQFUNCTION fn, SQInteger nparams,
                const char *mask = nullptr, bool is_static = false);
// A native bound from its declaration text.
void add_declared(SQVM *vm, const HSQOBJECT &cls, SQFUNCTION fn, const char *decl);

void add_file_members(SQVM *vm, const HSQOBJECT &cls, bool allow_file_ops);
void add_typed_members(SQVM *vm, const HSQOBJECT &cls);
void add_protocol_members(SQVM *vm, const HSQOBJECT &cls);
} // namespace bindnuvel::blk
