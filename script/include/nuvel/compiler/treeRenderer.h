#pragma once
// Prints a syntax tree as an indented outline with tree-drawing glyphs, one
// line per node or label. `render` runs twice over the tree: a silent pass
// that records the depth of every line, then the printing pass that picks
// the glyphs from those depths.
#include <nuvel/compiler/ast.h>
#include <nuvel/compiler/podVector.h>

namespace SQCompilation
{

// Receives every finished piece of output as plain text.
typedef void (*TreePrintFunction)(const char *text, void *userData);

class IndentedTreeRenderer : public Visitor
{
public:
  IndentedTreeRenderer(SQAllocContext *ctx, TreePrintFunction print, void *user_data, bool show_positions);
  ~IndentedTreeRenderer() override;
  IndentedTreeRenderer(const IndentedTreeRenderer &) = delete;
  IndentedTreeRenderer &operator=(const IndentedTreeRenderer &) = delete;

  // Both passes; a null tree prints "(null)".
  void render(Node *root);
  void visitNode(Node *node) override;

private:
  void startLine(const char *format, ...) __attribute__((format(printf, 2, 3)));
  void append(const char *format, ...) __attribute__((format(printf, 2, 3)));
  void drawPrefix();
  void child(Node *node);
  void labelled(const char *label, Node *node);
  const char *pos(const Node *node);
  const char *typeName(SQUnsignedInteger32 mask);
  void renderFunction(FunctionExpr *f);

  TreePrintFunction print;
  void *userData;
  SQInteger depth = 0;
  PodVector<SQUnsignedInteger32> lineDepths;
  PodVector<SQUnsignedInteger32> levelCounters;
  bool measuring = false;
  SQUnsignedInteger32 lineIndex = 0;
  char positionText[32];
  char typeText[1024];
  SQInt32 showPositions;
};

} // namespace SQCompilation
