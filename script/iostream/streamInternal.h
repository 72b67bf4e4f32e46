#pragma once
// What the stream, blob and file classes share inside this area.
#include <nuvel/nuvel.h>
#include <nuvel/sqstdStream.h>

#include <bit>
#include <stdio.h>

static_assert(std::endian::native == std::endian::little, "stream formats are little-endian");

namespace sqstd_streams
{
// An argument read the VM's way (a float truncated), 0 when it is no number.
inline SQInteger int_arg(SQVM *v, SQInteger idx)
{
  SQInteger i = 0;
  sq_getinteger(v, idx, &i);
  return i;
}

// Attaches a native stream to the instance at idx with its release hook. An
// object attached before (a constructor run again on the same instance) is
// released first, so it is neither leaked nor left behind a hook that no
// longer belongs to it. False when the value is no instance.
bool attach_stream(SQVM *v, SQInteger idx, SQStream *s, SQReleaseHook hook);

// Whether the value at idx is an instance whose class chain carries the tag
// (the VM's last error is left untouched).
bool is_tagged_instance(SQVM *v, SQInteger idx, SQUserPointer tag);

// Pushes the class stored in the registry under key; false (nothing pushed)
// when there is none.
bool push_registered_class(SQVM *v, const SQChar *key);

// Adds every entry of the table (ended by a null function) to the table or
// class at the top. For methods, `this` is left for the method to check;
// a `_get` also sees every key.
SQRESULT add_declared_functions(SQVM *v, const SQDeclaredFunction *table, bool methods);

// A stdio stream on disk opened by the engine's file layer with DF_* flags
// (base paths walked for a relative name); null when it cannot be opened.
FILE *open_disk_file(const SQChar *path, int flags);

// A read-only stdio stream over a copy of a file of the mounted packs (a
// pack's own record is no stdio stream); null when no pack holds it.
FILE *open_pack_file(const SQChar *path);
} // namespace sqstd_streams
