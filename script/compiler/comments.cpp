// Comments kept per source line, for the analyser's suppression marks.
// Entry i holds the comments of line i + 1.
#include <nuvel/compiler/comments.h>

namespace SQCompilation
{

Comments::Comments(SQAllocContext *ctx) : ctx_(ctx)
{
  lines_.ctx = ctx;
  empty_.ctx = ctx;
}

const LineComments &Comments::lineComments(SQInteger line) const
{
  if (line < 1 || line > SQInteger(lines_.size))
    return empty_;
  return lines_[SQUnsignedInteger32(line - 1)];
}

void Comments::pushLine()
{
  LineComments list;
  list.ctx = ctx_;
  lines_.push_back(list);
}

void Comments::addComment(SQInt32 kind, const char *text, SQInteger length, SQInteger piece, SQInteger start_column,
                          SQInteger end_column)
{
  if (lines_.size == 0)
    pushLine();
  auto *copy = static_cast<char *>(sq_vm_malloc(ctx_, SQUnsignedInteger(length) + 1));
  if (length)
    memcpy(copy, text, size_t(length));
  copy[length] = 0;
  lines_.back().push_back(CommentData{kind, length, copy, piece, start_column, end_column});
}

void Comments::release()
{
  for (LineComments &list : lines_)
  {
    for (CommentData &c : list)
      sq_vm_free(ctx_, c.text, SQUnsignedInteger(c.length) + 1);
    list.release();
  }
  lines_.release();
  empty_.release();
}

} // namespace SQCompilation
