#pragma once
// The analyser's entry: one run over one parsed file. The main checker walks
// the tree, then the name-shadowing pass; findings leave as diagnostics
// through the file's compile context. A tree deeper than any the parser
// builds is not walked at all (the walks recurse once per level).
#include <nuvel/compiler/ast.h>
#include <nuvel/compiler/comments.h>
#include <nuvel/compiler/compileContext.h>
#include <nuvel/object.h>

namespace SQCompilation
{

// Deeper trees are refused; the parser's nesting limit keeps every tree it
// builds far below this.
constexpr SQInt32 MAX_ANALYSED_TREE_DEPTH = 2000;

// Levels of the tree (a lone node is 1), measured without recursion; the
// walk stops as soon as it passes `limit` and answers limit + 1.
SQInt32 syntaxTreeDepth(Node *root, SQInt32 limit);

class CodeAnalyzer
{
public:
  explicit CodeAnalyzer(CompileContext &ctx) : context(ctx) {}

  // bindings: the module's bindings table; any other value (or null) gives
  // the run no external names. The file's earlier global-name records are
  // dropped first; the bindings' string keys become known globals.
  void runAnalysis(Block *root, const SQObject *bindings);

  CompileContext &context;
};

// One whole run as the compile driver makes it: an arena named "Analyzer"
// on the VM's allocator and a context over the file's name, text and
// comments (comments may be null), the run, then everything released.
void analyseParsedTree(SQVM *vm, Block *root, const char *source_name, Comments *comments, const SQObject *bindings,
                       const SQChar *source_text, SQInteger source_length);

} // namespace SQCompilation
