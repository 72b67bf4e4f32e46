#pragma once
// The string library ("string" module): the regexp class, format and
// printf, trimming, splitting, escaping and prefix/suffix tests
// (script/corelibs/).
#include <nuvel/nuvel.h>

// Fills the table at the top of the stack (it stays there); 0, or -1 with
// the last error set.
SQRESULT sqstd_register_stringlib(SQVM *v);

// Formats the string at fmtidx with the values that follow it ("%d", "%5.2f",
// "%s", ...; see format() of the string library). On success *output points
// at the text in the VM's scratch pad (valid until the next scratch-pad
// request; zero-terminated, though *outlen is the length that counts) and 0
// is returned; otherwise the error is raised and -1 returned. Numbers are
// written with a '.' whatever the process locale.
SQRESULT sqstd_format(SQVM *v, SQInteger fmtidx, SQInteger *outlen, SQChar **output);
