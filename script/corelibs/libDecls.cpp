// Registration of the core libraries' native functions from their declaration strings.
// The first failing declaration stops the registration with an error; those before it stay registered.
#include "libDecls.h"

#include <nuvel/baseLib.h>

SQRESULT sqstd_register_decls(SQVM *v, std::span<const SQStdDecl> decls)
{
  for (const SQStdDecl &d : decls)
    if (SQ_FAILED(sq_new_closure_slot_from_decl(v, d.func, 0, d.decl, d.doc)))
      return SQ_ERROR;
  return SQ_OK;
}
