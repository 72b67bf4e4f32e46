#pragma once
// The comments of one source, kept per line for suppression marks and the
// analyser: line i + 1's comments are a list of their own only when it has
// any.
#include <nuvel/compiler/podVector.h>

namespace SQCompilation
{

enum CommentKind : SQInt32
{
  CK_LINE = 1,        // "//" to the end of the line
  CK_BLOCK = 2,       // "/* */" on one line
  CK_BLOCK_PIECE = 3, // one line's share of a block comment spanning lines
};

struct CommentData
{
  SQInt32 kind;
  SQInteger length;       // bytes of text
  char *text;             // zero-terminated, VM memory
  SQInteger piece;        // 0, or the 1-based piece of a spanning block comment
  SQInteger startColumn;
  SQInteger endColumn;
};

using LineComments = PodVector<CommentData>;

class Comments
{
public:
  explicit Comments(SQAllocContext *ctx);
  ~Comments() { release(); }
  Comments(const Comments &) = delete;
  Comments &operator=(const Comments &) = delete;

  SQUnsignedInteger32 lineCount() const { return lines_.size; }
  // The comments of a 1-based line; an empty list for lines not recorded.
  const LineComments &lineComments(SQInteger line) const;
  // The lexer's side: a new (empty) line, and a comment for the newest line.
  void pushLine();
  void addComment(SQInt32 kind, const char *text, SQInteger length, SQInteger piece, SQInteger start_column,
                  SQInteger end_column);

  // Frees every text and every list; the collection is empty afterwards.
  void release();

private:
  SQAllocContext *ctx_;
  // Per line, 1 + the index of its list in lists_, or 0 for none: most
  // lines of a big file hold no comment.
  PodVector<SQUnsignedInteger32> lines_;
  PodVector<LineComments> lists_;
  LineComments empty_;
};

} // namespace SQCompilation
