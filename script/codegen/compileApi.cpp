// The public compile entries: source or a kept tree to a pushed closure,
// the tree handle, its dump and its imports.
#include <nuvel/compiler/compileDriver.h>
#include <nuvel/compiler/treeRenderer.h>
#include <nuvel/sqcompiler.h>

#include <nuvel/closure.h>
#include <nuvel/sharedState.h>
#include <nuvel/vm.h>

namespace
{
// A null pointer becomes a null object, so the driver gets an object in either case. The temporary
// lives until the call it is passed to has returned.
SQObjectPtr bindings_of(const HSQOBJECT *bindings) { return bindings ? SQObjectPtr(*bindings) : SQObjectPtr(); }

// Pushes exactly one closure on success and nothing on failure. `proto` is read only when ok, as a
// failed compile need not have set it.
SQRESULT push_closure_of(SQVM *v, bool ok, const SQObjectPtr &proto)
{
  if (!ok)
    return SQ_ERROR;
  v->Push(SQObjectPtr(SQClosure::Create(v->sharedState, proto.val.pFunctionProto)));
  return SQ_OK;
}
} // namespace

SQRESULT sq_compilebuffer(SQVM *v, const SQChar *s, SQInteger size, const SQChar *sourcename, SQBool raiseerror,
                          const HSQOBJECT *bindings)
{
  SQObjectPtr proto;
  bool ok = SQCompilation::compileSource(v, s, size_t(size), bindings_of(bindings), sourcename, proto,
                                         raiseerror != 0);
  return push_closure_of(v, ok, proto);
}

SQCompilation::AstHandle *sq_newast(SQVM *v) { return SQCompilation::newAst(v); }

SQCompilation::AstHandle *sq_parsetoast(SQVM *v, const SQChar *s, SQInteger size, const SQChar *sourcename,
                                        SQBool preserveComments, SQBool raiseerror)
{
  // Gives null when parsing fails, with the half-built handle already released by the driver.
  return SQCompilation::parseToAst(v, s, size_t(size), sourcename, preserveComments != 0, raiseerror != 0);
}

// Import records point at names inside the tree, so they must not be read after this. A null
// handle is ignored.
void sq_releaseast(SQVM *v, SQCompilation::AstHandle *ast) { SQCompilation::releaseAst(v, ast); }

SQRESULT sq_translateasttobytecode(SQVM *v, SQCompilation::AstHandle *ast, const HSQOBJECT *bindings,
                                   const SQChar *s, SQInteger size, SQBool raiseerror)
{
  SQObjectPtr proto;
  // The source name and starting language features come from the handle, as they were at parse
  // time. A handle without a tree gives SQ_ERROR.
  bool ok = SQCompilation::compileAst(v, ast, bindings_of(bindings), s, size_t(size), proto, raiseerror != 0);
  return push_closure_of(v, ok, proto);
}

void sq_analyzeast(SQVM *v, SQCompilation::AstHandle *ast, const HSQOBJECT *bindings, const SQChar *s,
                   SQInteger size)
{
  // A negative size is taken as empty text, since the cast alone would make it huge.
  SQCompilation::analyseAst(v, ast, bindings_of(bindings), s, size_t(size < 0 ? 0 : size));
}

void sq_dumpast(SQVM *v, SQCompilation::AstHandle *ast, SQBool showPositions, SQTREEPRINTFUNCTION print,
                SQUserPointer user)
{
  SQCompilation::IndentedTreeRenderer renderer(v->sharedState->allocCtx, print, user, showPositions != 0);
  renderer.render(ast ? ast->root : nullptr);
}

SQRESULT sq_getimports(SQVM *v, SQCompilation::AstHandle *ast, SQInteger *count,
                       SQCompilation::ImportRecord **records)
{
  // Having no leading imports is still success, with count 0 and null records.
  return SQCompilation::collectImports(v, ast, count, records) ? SQ_OK : SQ_ERROR;
}

void sq_freeimports(SQVM *v, SQInteger count, SQCompilation::ImportRecord *records)
{
  // `count` must be the one sq_getimports gave, because the size of the freed block is computed
  // from it.
  SQCompilation::freeImports(v, count, records);
}
