// Comments kept per source line, for the analyser's suppression marks.
// Entry i of the line index names the list of line i + 1 (0: none), so a
// line without comments costs one word, not a list.
#include <nuvel/compiler/comments.h>

namespace SQCompilation
{

Comments::Comments(SQAllocContext *ctx) : ctx_(ctx)
{
  lines_.ctx = ctx;
  lists_.ctx = ctx;
  empty_.ctx = ctx;
}

const LineComments &Comments::lineComments(SQInteger line) const
{
  if (line < 1 || line > SQInteger(lines_.size))
    return empty_;
  const SQUnsignedInteger32 list = lines_[SQUnsignedInteger32(line - 1)];
  return list ? lists_[list - 1] : empty_;
}

void Comments::pushLine() { lines_.push_back(0); }

void Comments::addComment(SQInt32 kind, const char *text, SQInteger length, SQInteger piece, SQInteger start_column,
                          SQInteger end_column)
{
  if (lines_.size == 0)
    pushLine();
  auto *copy = static_cast<char *>(sq_vm_malloc(ctx_, SQUnsignedInteger(length) + 1));
  if (length)
    memcpy(copy, text, size_t(length));
  copy[length] = 0;
  SQUnsignedInteger32 &list = lines_.back();
  if (!list)
  {
    LineComments fresh;
    fresh.ctx = ctx_;
    lists_.push_back(fresh);
    list = lists_.size;
  }
  lists_[list - 1].push_back(CommentData{kind, length, copy, piece, start_column, end_column});
}

void Comments::release()
{
  for (LineComments &list : lists_)
  {
    for (CommentData &c : list)
      sq_vm_free(ctx_, c.text, SQUnsignedInteger(c.length) + 1);
    list.release();
  }
  lists_.release();
  lines_.release();
  empty_.release();
}

} // namespace SQCompilation
