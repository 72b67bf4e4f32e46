// The compile driver: arenas and contexts around the parser, the code
// generator and the analyser, the tree handle and the import records.
#include <nuvel/analyzer/codeAnalyzer.h>
#include <nuvel/compiler/closureHoisting.h>
#include <nuvel/compiler/codeGen.h>
#include <nuvel/compiler/compileDriver.h>
#include <nuvel/compiler/parser.h>

#include <nuvel/nuvel.h>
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

// Code for each statement of the file as soon as it is read, so that the
// file's tree is never whole: a statement's nodes go back to the arena
// once its code is made, and the next statement's reuse their memory,
// unless it left a named local of the main function (later statements read
// a local's declaration) or declared something else by name. A function
// declared by name goes back too: what later statements read of it (kind,
// async, pure, result type, docstring) is copied into `headers`, without
// its name node, parameters or body. After a generator error the rest of
// the file is only parsed.
class StreamedProgram final : public RootStatementSink
{
public:
  StreamedProgram(CodeGenVisitor &codegen, Arena &nodes, Arena &headers)
    : codegen_(codegen), nodes_(nodes), headers_(headers)
  {}

  bool generated() const { return ok_; }

  void begin(Block *root) override
  {
    ok_ = codegen_.beginProgram(root);
    mark_ = nodes_.mark();
  }

  void take(Statement *statement) override
  {
    if (ok_)
    {
      const SQInteger locals = codegen_.programSlotCount();
      ok_ = codegen_.programStatement(statement);
      const SQInteger declared = codegen_.programSlotCount() - locals;
      if (ok_ && !(declares_nothing(statement) && declared == 0) && !(declared == 1 && keepHeader(statement)))
      {
        mark_ = nodes_.mark();
        return;
      }
    }
    nodes_.rewind(mark_);
  }

private:
  // Statements whose nodes nothing reads once their code is made (names
  // they declare inside end with their blocks).
  static bool declares_nothing(const Statement *s)
  {
    switch (s->op)
    {
      case TO_EXPR_STMT:
      case TO_IF:
      case TO_WHILE:
      case TO_DOWHILE:
      case TO_FOR:
      case TO_FOREACH:
      case TO_SWITCH:
      case TO_RETURN:
      case TO_THROW:
      case TO_BLOCK:
      case TO_TRY:
      case TO_EMPTY: return true;
      default: return false;
    }
  }

  // `local function f` and `function f`: the one local now reads a copy.
  bool keepHeader(Statement *s)
  {
    if (s->op != TO_VAR)
      return false;
    Expr *init = static_cast<VarDecl *>(s)->initializer;
    if (!init || init->op != TO_FUNCTION)
      return false;
    auto *f = static_cast<FunctionExpr *>(init);
    FunctionExpr *header = headers_.make<FunctionExpr>(*f);
    header->arena = &headers_;
    header->nameId = nullptr;
    header->parameters = ArenaVector<ParamDecl *>(&headers_);
    header->body = nullptr;
    return codegen_.replaceProgramDeclaration(f, header);
  }

  CodeGenVisitor &codegen_;
  Arena &nodes_;
  Arena &headers_;
  Arena::Mark mark_{};
  bool ok_ = false;
};

// Whether the file can be generated while it is read: closure hoisting
// rewrites the whole tree first, and the compile line hook hears each line
// as its code is made, which must not happen before the file parsed.
bool can_stream(const SQSharedState *ss)
{
  return !(ss->compilationOptions & SQ_COMPILE_OPTION_CLOSURE_HOISTING) && !ss->compileLineHook;
}

bool compile_streamed(SQVM *vm, const char *text, size_t size, const SQObject &bindings, const char *source_name,
                      SQObjectPtr &out, bool raise_error)
{
  SQSharedState *ss = vm->sharedState;
  SQUnsignedInteger startFeatures = ss->defaultLangFeatures;
  Arena nodes(ss->allocCtx, "AST"), texts(ss->allocCtx, "AST texts"), headers(ss->allocCtx, "AST headers"),
    parserArena(ss->allocCtx, "Parser"), codegenArena(ss->allocCtx, "Codegen");
  // A statement's nodes go back when its code is made, but one statement
  // may be the whole file (a data table of many thousand lines).
  nodes.growsLarge = true;
  CompileContext parseCtx(source_name, vm, ss, text, size, &parserArena, raise_error, nullptr);
  CompileContext codegenCtx(source_name, vm, ss, text, size, &codegenArena, raise_error, nullptr);
  CodeGenVisitor codegen(&codegenArena, bindings, vm, source_name, &codegenCtx, startFeatures);
  // The generator's reports come after the parser's, as when the whole
  // tree is parsed first, and not at all when the parse fails.
  codegen.holdOutputs();
  StreamedProgram program(codegen, nodes, headers);
  // Only the generator reads this tree: its names and string literals are
  // the interned strings the generator would make of them, held by the
  // parser, which therefore lives until the code is made.
  Parser parser(vm, ss, text, size, source_name, &nodes, &parseCtx, nullptr, &texts);
  parser.keepTextsAsStrings();
  codegen.readTextsAsStrings();
  parser.rootSink = &program;
  Block *root = parser.parseProgram();
  if (!root)
  {
    codegen.dropHeldOutputs();
    return false;
  }
  codegen.sendHeldOutputs();
  return program.generated() && codegen.endProgram(root->lineEnd, out);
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
  auto *ast = new (sq_vm_malloc(ctx, sizeof(AstHandle))) AstHandle(ctx);
  // A kept tree is the whole file's at once (for the analyser and the
  // module manager), tens of megabytes for a big file.
  ast->arena.growsLarge = true;
  return ast;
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
  if (can_stream(vm->sharedState))
    return compile_streamed(vm, text, size, bindings, source_name, out, raise_error);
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
