// The string library: format/printf over sqstd_format, the VM's own string
// utilities under the library's names, and the regexp class.
#include "libDecls.h"

#include <nuvel/baseLib.h>
#include <nuvel/sqstdRex.h>
#include <nuvel/sqstdString.h>

namespace
{
// sqstd_format reads the format at index 2 and the values after it, and raises its own error, so a
// failure is only passed on.
SQInteger string_format(SQVM *v)
{
  SQChar *text = nullptr;
  SQInteger len = 0;
  if (SQ_FAILED(sqstd_format(v, 2, &len, &text)))
    return SQ_ERROR;
  // The length is passed because the text may hold zero bytes: format("%c", 0) answers a string of
  // length 1, which -1 would cut to an empty one.
  sq_pushstring(v, text, len);
  return 1;
}

// Formats even without a print function, so format errors still show.
SQInteger string_printf(SQVM *v)
{
  SQChar *text = nullptr;
  SQInteger len = 0;
  if (SQ_FAILED(sqstd_format(v, 2, &len, &text)))
    return SQ_ERROR;
  // The formatted text goes in as an argument of "%s", so percent signs in it are printed and not
  // read as conversions. Unlike in format, output ends at the first zero byte.
  if (SQPRINTFUNCTION print = sq_getprintfunc(v))
    print(v, "%s", text);
  return 0;
}

// These wrappers only supply index 2, where the string sits after `this`; the VM utility does the
// work, and its result code is returned unchanged.
SQInteger string_strip(SQVM *v) { return sq_string_strip(v, 2); }
SQInteger string_lstrip(SQVM *v) { return sq_string_lstrip(v, 2); }
SQInteger string_rstrip(SQVM *v) { return sq_string_rstrip(v, 2); }
SQInteger string_split_by_chars(SQVM *v) { return sq_string_split_by_chars(v, 2); }
SQInteger string_escape(SQVM *v) { return sq_string_escape(v, 2); }
SQInteger string_startswith(SQVM *v) { return sq_string_startswith(v, 2); }
SQInteger string_endswith(SQVM *v) { return sq_string_endswith(v, 2); }

// printf is not declared pure, since a call whose result is unused must still print.
constexpr SQStdDecl string_decls[] = {
  {string_format, "pure format(fmt: string, ...): string", nullptr},
  {string_printf, "printf(fmt: string, ...)", nullptr},
  {string_strip, "pure strip(str: string): string", nullptr},
  {string_lstrip, "pure lstrip(str: string): string", nullptr},
  {string_rstrip, "pure rstrip(str: string): string", nullptr},
  {string_split_by_chars, "split_by_chars(str: string, separators: string, [skip_empty: bool]): array", nullptr},
  {string_escape, "pure escape(str: string): string", nullptr},
  {string_startswith, "pure startswith(str: string, prefix: string): bool", nullptr},
  {string_endswith, "pure endswith(str: string, suffix: string): bool", nullptr},
};
} // namespace

// The regexp class is registered first; if that fails, no function of the table is added.
SQRESULT sqstd_register_stringlib(SQVM *v)
{
  if (SQ_FAILED(sqstd_register_regexp_class(v)))
    return SQ_ERROR;
  return sqstd_register_decls(v, string_decls);
}
