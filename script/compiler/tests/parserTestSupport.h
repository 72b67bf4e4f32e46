#pragma once
// Parses a text on a bare script system and renders the tree, collecting
// what reached the compiler's outlets.
#include "compilerTestSupport.h"

#include <nuvel/compiler/parser.h>
#include <nuvel/compiler/treeRenderer.h>

#include <string>
#include <vector>

struct ParseOutcome
{
  bool ok = false;
  std::string tree;      // rendered, when ok
  std::string lastError; // the last error when not ok
  SQInt32 errorLine = 0, errorColumn = 0;
  std::vector<RecordedDiagnostic> warnings;
  SQUnsignedInteger langFeatures = 0; // in force at the end of the text
};

inline void append_render_text(const char *text, void *user)
{
  static_cast<std::string *>(user)->append(text);
}

inline std::string render_tree(SQSharedState *ss, SQCompilation::Node *root, bool positions)
{
  std::string out;
  SQCompilation::IndentedTreeRenderer r(ss->allocCtx, &append_render_text, &out, positions);
  r.render(root);
  return out;
}

inline ParseOutcome parse_text(SQSharedState *ss, const std::string &text, bool positions = false,
                               const char *source_name = "test.nut")
{
  using namespace SQCompilation;
  ParseOutcome out;
  OutletRecorder rec(ss);
  Arena arena(ss->allocCtx, "Ast");
  Comments comments(ss->allocCtx);
  CompileContext ctx(source_name, nullptr, ss, text.data(), text.size(), &arena, false, &comments);
  Parser parser(nullptr, ss, text.data(), text.size(), source_name, &arena, &ctx, &comments);
  Block *root = parser.parseProgram();
  out.ok = root != nullptr;
  out.langFeatures = parser.langFeatures;
  for (const RecordedDiagnostic &d : rec.diagnostics)
    if (d.isError)
    {
      out.errorLine = d.line;
      out.errorColumn = d.column;
    }
    else
      out.warnings.push_back(d);
  out.lastError = rec.lastError;
  if (root)
    out.tree = render_tree(ss, root, positions);
  return out;
}
