#pragma once
// One input parsed once into a kept tree, compiled from that tree with the
// base library's globals as bindings and analysed with a small bindings
// table (a constant, a table with a field and a native), the way the module
// manager treats a loaded file. The tree must come back unchanged in depth:
// the analyser's depth guard must never fire on a tree the parser built.
// Shared by the libFuzzer target and the test that replays the seeds.
#include <nuvel/analyzer/codeAnalyzer.h>
#include <nuvel/baseLib.h>
#include <nuvel/compiler/compileDriver.h>
#include <nuvel/nuvel.h>
#include <nuvel/sqcompiler.h>
#include <nuvel/table.h>

#include <cstddef>

// False when an invariant broke (the parsed tree is too deep for the
// analyser); inputs that do not parse or compile are fine.
inline bool fuzz_compile_and_analyse(SQVM *v, const char *text, size_t size)
{
  SQUnsignedInteger saved_default = v->sharedState->defaultLangFeatures;
  SQInteger top = sq_gettop(v);
  bool ok = true;
  SQCompilation::AstHandle *ast = sq_parsetoast(v, text, SQInteger(size), "fuzz.nut", true, false);
  if (ast && ast->root)
  {
    ok = SQCompilation::syntaxTreeDepth(ast->root, SQCompilation::MAX_ANALYSED_TREE_DEPTH) <=
         SQCompilation::MAX_ANALYSED_TREE_DEPTH;
    sq_newtable(v);
    sq_registerbaselib(v);
    HSQOBJECT base;
    sq_getstackobj(v, -1, &base);
    if (SQ_SUCCEEDED(sq_translateasttobytecode(v, ast, &base, text, SQInteger(size), false)))
      sq_pop(v, 1);

    sq_newtable(v);
    sq_pushstring(v, "VERSION", -1);
    sq_pushinteger(v, 3);
    sq_newslot(v, -3, false);
    sq_pushstring(v, "settings", -1);
    sq_newtable(v);
    sq_pushstring(v, "enabled", -1);
    sq_pushbool(v, true);
    sq_newslot(v, -3, false);
    sq_newslot(v, -3, false);
    sq_pushstring(v, "print", -1);
    sq_newclosure(v, [](SQVM *) -> SQInteger { return 0; }, 0);
    sq_newslot(v, -3, false);
    HSQOBJECT bindings;
    sq_getstackobj(v, -1, &bindings);
    sq_analyzeast(v, ast, &bindings, text, SQInteger(size));
  }
  sq_releaseast(v, ast);
  sq_settop(v, top);
  // A "#default:" directive or a global constant changes what later inputs
  // see; keep every input independent.
  v->sharedState->defaultLangFeatures = saved_default;
  sq_pushconsttable(v);
  sq_clear(v, -1, false);
  sq_pop(v, 1);
  return ok;
}
