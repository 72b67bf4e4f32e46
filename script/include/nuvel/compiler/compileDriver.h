#pragma once
// The compile driver: source text to a syntax tree, a tree or source text
// to a function prototype, the analyser over a kept tree and the imports
// at the head of a tree. Every entry makes its arenas and compile context
// and releases them again on success and failure alike.
#include <nuvel/compiler/ast.h>
#include <nuvel/compiler/comments.h>
#include <nuvel/object.h>

namespace SQCompilation
{

// A parsed tree handed out by the VM API; everything lives in its arena.
struct AstHandle
{
  explicit AstHandle(SQAllocContext *ctx) : arena(ctx, "AST"), comments(ctx) { sourceName[0] = 0; }

  Arena arena;
  Block *root = nullptr;
  char sourceName[256]; // at most 255 characters
  Comments comments;
  // The shared default language-feature word when parsing began: the
  // parser applies "default:" directives as it reads them, but the code
  // before such a directive is generated without it.
  SQUnsignedInteger startFeatures = 0;
};

// One leading import statement; the texts and names point into the tree.
struct ImportRecord
{
  const char *moduleName;
  const char *moduleAlias; // null when none
  SQInt32 nameCount;       // 0 for a plain import of the module
  const ImportedName *names; // null when nameCount is 0
  SQInt32 line;
  SQInt32 column;
  SQInt32 aliasColumn; // the module name's column when there is no alias
};

AstHandle *newAst(SQVM *vm);
void releaseAst(SQVM *vm, AstHandle *ast);

AstHandle *parseToAst(SQVM *vm, const char *text, size_t size, const char *source_name, bool keep_comments,
                      bool raise_error);
// The root of the tree built in target, or null after a reported error.
Block *parseSource(Arena *target, SQVM *vm, const char *text, size_t size, const char *source_name,
                   Comments *comments, bool raise_error);
// bindings: a table or null. out receives the main function's prototype.
bool compileSource(SQVM *vm, const char *text, size_t size, const SQObject &bindings, const char *source_name,
                   SQObjectPtr &out, bool raise_error);
bool compileAst(SQVM *vm, AstHandle *ast, const SQObject &bindings, const char *text, size_t size, SQObjectPtr &out,
                bool raise_error);
void analyseAst(SQVM *vm, AstHandle *ast, const SQObject &bindings, const char *text, size_t size);
// The imports at the head of the tree (directives skipped, the first other
// statement ends them); false when the tree, its root or an output is missing.
bool collectImports(SQVM *vm, AstHandle *ast, SQInteger *count, ImportRecord **records);
void freeImports(SQVM *vm, SQInteger count, ImportRecord *records);

} // namespace SQCompilation
