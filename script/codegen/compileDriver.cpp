// The compile driver: arenas and contexts around the parser, the code
// generator and the analyser, the tree handle and the import records.
#include <nuvel/analyzer/codeAnalyzer.h>
#include <nuvel/compiler/closureHoisting.h>
#include <nuvel/compiler/codeGen.h>
#include <nuvel/compiler/compileDriver.h>
#include <nuvel/compiler/parser.h>

#include <nuvel/sharedState.h>
#include <nuvel/vm.h>

#include <cstring>
#include <new>

namespace SQCompilation
{

namespace
{
bool generate_code(SQVM *vm, Block *root, const SQObject &bindings, const char *source_name, const char *text,
                   size_t size, Comments *comments, SQUnsignedInteger startFeatures, SQObjectPtr &out,
                   bool raise_error)
{
  SQSharedState *ss = vm->sharedState;
  Arena arena(ss->allocCtx, "Codegen");
  CompileContext ctx(source_name, vm, ss, text, size, &arena, raise_error, comments);
  CodeGenVisitor codegen(&arena, bindings, vm, source_name, &ctx, startFeatures);
  return codegen.generate(root, out);
}

// Calls f for every import at the head of the root block.
template <class F> void for_each_leading_import(Block *root, F f)
{
  for (Statement *s : root->statements)
  {
    if (s->op == TO_DIRECTIVE)
      continue;
    if (s->op != TO_IMPORT)
      break;
    f(static_cast<ImportStmt *>(s));
  }
}
} // namespace

AstHandle *newAst(SQVM *vm)
{
  SQAllocContext *ctx = vm->sharedState->allocCtx;
  return new (sq_vm_malloc(ctx, sizeof(AstHandle))) AstHandle(ctx);
}

void releaseAst(SQVM *vm, AstHandle *ast)
{
  if (!ast)
    return;
  ast->~AstHandle();
  sq_vm_free(vm->sharedState->allocCtx, ast, sizeof(AstHandle));
}

Block *parseSource(Arena *target, SQVM *vm, const char *text, size_t size, const char *source_name,
                   Comments *comments, bool raise_error)
{
  SQSharedState *ss = vm->sharedState;
  Arena parserArena(ss->allocCtx, "Parser");
  CompileContext ctx(source_name, vm, ss, text, size, &parserArena, raise_error, comments);
  Parser parser(vm, ss, text, size, source_name, target, &ctx, comments);
  Block *root = parser.parseProgram();
  if (root)
  {
    ClosureHoistingOpt hoisting(ss, target);
    hoisting.run(root);
  }
  return root;
}

AstHandle *parseToAst(SQVM *vm, const char *text, size_t size, const char *source_name, bool keep_comments,
                      bool raise_error)
{
  AstHandle *ast = newAst(vm);
  if (source_name)
  {
    size_t n = strnlen(source_name, sizeof ast->sourceName - 1);
    memcpy(ast->sourceName, source_name, n);
    ast->sourceName[n] = 0;
  }
  ast->startFeatures = vm->sharedState->defaultLangFeatures;
  ast->root = parseSource(&ast->arena, vm, text, size, ast->sourceName, keep_comments ? &ast->comments : nullptr,
                          raise_error);
  if (ast->root)
    return ast;
  releaseAst(vm, ast);
  return nullptr;
}

bool compileSource(SQVM *vm, const char *text, size_t size, const SQObject &bindings, const char *source_name,
                   SQObjectPtr &out, bool raise_error)
{
  SQUnsignedInteger startFeatures = vm->sharedState->defaultLangFeatures;
  Arena astArena(vm->sharedState->allocCtx, "AST");
  Block *root = parseSource(&astArena, vm, text, size, source_name, nullptr, raise_error);
  if (!root)
    return false;
  return generate_code(vm, root, bindings, source_name, text, size, nullptr, startFeatures, out, raise_error);
}

bool compileAst(SQVM *vm, AstHandle *ast, const SQObject &bindings, const char *text, size_t size, SQObjectPtr &out,
                bool raise_error)
{
  if (!ast || !ast->root)
    return false;
  return generate_code(vm, ast->root, bindings, ast->sourceName, text, size, &ast->comments, ast->startFeatures,
                       out, raise_error);
}

void analyseAst(SQVM *vm, AstHandle *ast, const SQObject &bindings, const char *text, size_t size)
{
  if (!ast || !ast->root)
    return;
  analyseParsedTree(vm, ast->root, ast->sourceName, &ast->comments, &bindings, text, SQInteger(size));
}

bool collectImports(SQVM *vm, AstHandle *ast, SQInteger *count, ImportRecord **records)
{
  if (!ast || !count || !records || !ast->root)
    return false;
  SQInteger n = 0;
  for_each_leading_import(ast->root, [&n](ImportStmt *) { n++; });
  *count = n;
  *records = nullptr;
  if (n == 0)
    return true;
  size_t bytes = size_t(n) * sizeof(ImportRecord);
  ImportRecord *out = static_cast<ImportRecord *>(sq_vm_malloc(vm->sharedState->allocCtx, bytes));
  memset(static_cast<void *>(out), 0, bytes);
  SQInteger i = 0;
  for_each_leading_import(ast->root, [&](ImportStmt *s) {
    ImportRecord &r = out[i++];
    r.moduleName = s->moduleName;
    r.moduleAlias = s->moduleAlias;
    r.nameCount = SQInt32(s->names.size());
    r.names = s->names.empty() ? nullptr : s->names.data();
    r.line = s->lineStart;
    r.column = s->moduleNameColumn;
    r.aliasColumn = s->moduleAliasColumn;
  });
  *records = out;
  return true;
}

void freeImports(SQVM *vm, SQInteger count, ImportRecord *records)
{
  if (count > 0 && records)
    sq_vm_free(vm->sharedState->allocCtx, records, size_t(count) * sizeof(ImportRecord));
}

} // namespace SQCompilation
