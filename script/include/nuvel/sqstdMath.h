#pragma once
// The math library ("math" module): single-precision functions, the shared
// LCG, type-keeping min/max/clamp, value hashing and four constants
// (script/corelibs/).
#include <nuvel/nuvel.h>

// Adds the functions and constants to the table at the top of the stack (it
// stays there) and mixes a new seed into the system's random state; 0, or
// -1 with the last error set.
SQRESULT sqstd_register_mathlib(SQVM *v);

// The hash that hash() and deep_hash() build on: *out gets the FNV-style
// hash of the value, containers hashed down to depth levels (depth <= 0
// answers the seed). -1 with the error raised for a value that cannot be
// hashed (functions, threads, ...) or nesting too deep to walk.
SQRESULT sqstd_hash_object(SQVM *v, const HSQOBJECT *obj, SQUnsignedInteger seed, SQUnsignedInteger *out,
                           SQInteger depth);
