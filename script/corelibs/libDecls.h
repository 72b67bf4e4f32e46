#pragma once
// One registration table shape for the libraries of this area: each native
// with its declaration text and documentation.
#include <nuvel/nuvel.h>

#include <span>

struct SQStdDecl
{
  SQFUNCTION func;
  const SQChar *decl;
  const SQChar *doc; // may be null
};

// Adds every function to the table at the top of the stack; stops at the
// first failure (0 or -1, the table stays on top either way).
SQRESULT sqstd_register_decls(SQVM *v, std::span<const SQStdDecl> decls);
