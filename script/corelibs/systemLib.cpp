// The system library over the C library: environment variables, the shell
// command (glibc's system(), so /bin/sh is dash on Debian), and remove and
// rename of the exact name given. These act on the script's own asks.
#include "libDecls.h"

#include <nuvel/sqstdSystem.h>

#include <cstdio>
#include <cstdlib>

namespace
{
// For an argument that is no string it returns 0, meaning no value was pushed, so the script sees
// null instead of an error.
SQInteger system_getenv(SQVM *v)
{
  const SQChar *name = nullptr;
  if (sq_gettype(v, 2) != OT_STRING || SQ_FAILED(sq_getstring(v, 2, &name)))
    return 0;
  const char *value = getenv(name);
  // A variable that is set but empty gives "", and only an unset one gives null, so scripts can
  // tell the two apart.
  if (value)
    sq_pushstring(v, value, -1);
  else
    sq_pushnull(v);
  return 1;
}

SQInteger system_setenv(SQVM *v)
{
  const SQChar *name = nullptr, *value = nullptr;
  if (SQ_FAILED(sq_getstring(v, 2, &name)) || SQ_FAILED(sq_getstring(v, 3, &value)))
    return SQ_ERROR;
  // The 1 makes setenv overwrite an existing value. It fails for an empty name or one containing
  // '='. The change affects the whole process and the commands later started by system().
  if (setenv(name, value, 1) != 0)
    return sq_throwerror(v, "setenv() failed");
  return 0;
}

// Blocks the calling thread, and with it the script, until the command has ended.
SQInteger system_system(SQVM *v)
{
  const SQChar *cmd = nullptr;
  if (sq_gettype(v, 2) != OT_STRING || SQ_FAILED(sq_getstring(v, 2, &cmd)))
    return sq_throwerror(v, "wrong param");
  sq_pushinteger(v, SQInteger(system(cmd)));
  return 1;
}

SQInteger system_remove(SQVM *v)
{
  const SQChar *path = nullptr;
  if (SQ_FAILED(sq_getstring(v, 2, &path)))
    return SQ_ERROR;
  // The C library's remove also deletes a directory, provided it is empty.
  if (remove(path) == -1)
    return sq_throwerror(v, "remove() failed");
  return 0;
}

SQInteger system_rename(SQVM *v)
{
  const SQChar *from = nullptr, *to = nullptr;
  if (SQ_FAILED(sq_getstring(v, 2, &from)) || SQ_FAILED(sq_getstring(v, 3, &to)))
    return SQ_ERROR;
  // An existing file at the new name is replaced without an error; a move to another filesystem
  // fails and raises.
  if (rename(from, to) == -1)
    return sq_throwerror(v, "rename() failed");
  return 0;
}

constexpr SQStdDecl system_decls[] = {
  {system_getenv, "getenv(name: string): string|null", "Returns the value of the environment variable or null"},
  {system_setenv, "setenv(name: string, value: string)", "Sets the environment variable to the given value"},
  {system_system, "system(cmd: string): int", "Executes a shell command and returns its exit code"},
  {system_remove, "remove(path: string)", "Deletes the file at the given path, throws error in case of fail"},
  {system_rename, "rename(old: string, new: string)",
   "Renames the file from old to new path, throws error in case of fail"},
};
} // namespace

SQRESULT sqstd_register_systemlib(SQVM *v)
{
  return sqstd_register_decls(v, system_decls);
}

// Stores the arguments, in order, as an array under __argv in the root table; argc 0 gives an
// empty array.
SQRESULT sqstd_register_command_line_args(SQVM *v, SQInteger argc, const SQChar *const *argv)
{
  sq_pushroottable(v);
  sq_pushstring(v, "__argv", -1);
  sq_newarray(v, 0);
  for (SQInteger i = 0; i < argc; i++)
  {
    sq_pushstring(v, argv[i], -1);
    // The string just pushed is on top, so the array is at -2; appending pops the string and the
    // next round finds the same layout.
    sq_arrayappend(v, -2);
  }
  // Root table, key and array lie in this order, so the table is at -3. The result is kept while
  // the root table is popped.
  SQRESULT r = sq_rawset(v, -3);
  sq_pop(v, 1);
  return r;
}
