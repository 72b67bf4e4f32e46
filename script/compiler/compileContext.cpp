// The compile context: the source, the diagnostic table, comment suppression and the formatted messages.
// Messages are formatted into a fixed buffer and cut to it.
#include <nuvel/compiler/ast.h>
#include <nuvel/compiler/compileContext.h>
#include <nuvel/compiler/vmLink.h>
#include <nuvel/sharedState.h>
#include <nuvel/sqcompiler.h>

#include <algorithm>
#include <cstring>

namespace SQCompilation
{

namespace
{
// Filters, formats and delivers the messages of one compilation. Warnings and hints enter through
// reportDiagnostic, which drops suppressed ones; errors go through raise, which delivers the
// message and then throws CompilerError. Both meet in emit, which calls the host's callbacks or,
// while holding_ is set, queues the report in held_. The queue is ended by sendHeldReports, which
// replays it, or by dropHeldReports, which discards it. The line table and the file-wide
// suppression marks are worked out on first use and then kept.
constexpr size_t MESSAGE_BUFFER = 2048;
// What a report's message is sized for before it is formatted.
constexpr size_t kReportMessageReserve = 128;

bool is_line_end(char c) { return c == '\n' || c == '\r' || c == 0; }
bool is_blank_char(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r'; }
} // namespace

CompileContext::CompileContext(const char *source_name, SQVM *vm, SQSharedState *ss, const char *source_text,
                               size_t source_size, Arena *arena, bool raise_error, Comments *comments)
  : sourceName(source_name ? source_name : ""), vm(vm), sharedState(ss), sourceText(source_text),
    sourceSize(source_text ? source_size : 0), arena(arena), raiseError(raise_error), comments(comments)
{
  lineStarts.ctx = ss ? ss->allocCtx : nullptr;
  // Filling with 0xFF bytes makes each signed entry -1, meaning "not looked up yet";
  // isDiagnosticSuppressed later stores 0 or 1.
  memset(fileMarkCache_, -1, sizeof fileMarkCache_);
}

CompileContext::~CompileContext() { lineStarts.release(); }

const char *CompileContext::getLineStart(SQInt32 line)
{
  if (lineStarts.size == 0 && sourceText)
  {
    lineStarts.push_back(0);
    for (size_t i = 0; i < sourceSize; i++)
      if (sourceText[i] == '\n')
        lineStarts.push_back(SQUnsignedInteger32(i + 1));
  }
  if (line < 1 || SQUnsignedInteger32(line) > lineStarts.size)
    return nullptr;
  return sourceText + lineStarts[SQUnsignedInteger32(line - 1)];
}

// Shows the line with a caret under it, between its two neighbours. Blank neighbours are left out,
// and the result is empty if none of the three lines exists.
std::string CompileContext::buildExcerpt(SQInt32 line, SQInt32 column, SQInt32 width)
{
  const char *end = sourceText + sourceSize;
  auto line_length = [end](const char *p) {
    size_t n = 0;
    while (p + n < end && !is_line_end(p[n]))
      n++;
    return n;
  };
  auto is_blank_line = [end](const char *p) {
    for (; p < end && *p != '\n' && *p != 0; p++)
      if (!is_blank_char(*p))
        return false;
    return true;
  };

  std::string out;
  bool any = false;
  if (const char *prev = line > 1 ? getLineStart(line - 1) : nullptr)
  {
    any = true;
    if (!is_blank_line(prev))
      out.append("\n").append(prev, line_length(prev));
  }
  if (const char *cur = getLineStart(line))
  {
    any = true;
    size_t len = line_length(cur);
    out.append("\n").append(cur, len).append("\n");
    // Caret and dashes never reach past the shown line: a position set by a
    // directive may lie at any column.
    size_t blanks = column > 0 ? std::min(size_t(column), len) : 0;
    // The caret takes one column of the width. Column 4 and width 3 give four blanks, "^" and
    // "--"; on a line of 10 characters a width of 20 is cut to 6 dashes.
    size_t dashes = width > 1 ? std::min(size_t(width - 1), len - blanks) : 0;
    out.append(blanks, ' ').append("^").append(dashes, '-');
  }
  // The upper bound keeps line + 1 from overflowing, and the lower one leaves out the -1 of errors
  // without a position.
  if (const char *next = line >= 0 && line < INT32_MAX ? getLineStart(line + 1) : nullptr)
  {
    any = true;
    if (!is_blank_line(next))
      out.append("\n").append(next, line_length(next));
  }
  if (any)
    out.append("\n\n");
  return out;
}

void CompileContext::emit(const std::string &message, SQInt32 line, SQInt32 column, SQInt32 width, SQInt32 number,
                          const char *text_id, Kind kind)
{
  if (!sharedState)
    return;
  // Held reports reach neither callback until sendHeldReports passes them through here again.
  if (holding_)
  {
    held_.push_back(HeldReport{message, line, column, width, number, text_id, kind});
    return;
  }
  if (sharedState->compilerDiagCb)
  {
    SQCompilerDiagnostic d{number, text_id, line, column, width, message.c_str(), sourceName, kind == KIND_ERROR};
    sharedState->compilerDiagCb(vm, &d);
  }
  // Only the error handler shows the excerpt: an analysis that reports
  // thousands of warnings to the diagnostic callback builds none.
  if (raiseError && sharedState->compilerErrorHandler)
  {
    const std::string excerpt = buildExcerpt(line, column, width);
    sharedState->compilerErrorHandler(vm, message.c_str(), sourceName, line, column,
                                      excerpt.empty() ? nullptr : excerpt.c_str());
  }
}

// Finds the mark anywhere inside a comment's text. Reads comments without a null check, so callers
// must test it first.
bool CompileContext::anyCommentOnLineHas(SQInt32 line, const char *mark) const
{
  for (const CommentData &c : comments->lineComments(line))
    if (strstr(c.text, mark))
      return true;
  return false;
}

bool CompileContext::anyCommentHas(const char *mark) const
{
  for (SQUnsignedInteger32 l = 1; l <= comments->lineCount(); l++)
    if (anyCommentOnLineHas(SQInt32(l), mark))
      return true;
  return false;
}

// Checks from cheap to costly: the table switch, the marks on the reported line, then the marks of
// the whole file. For a warning numbered 205 the marks are "-w205" on the line and "-file:w205"
// anywhere, or the same with its text id.
bool CompileContext::isDiagnosticSuppressed(SQInt32 id, SQInt32 line)
{
  const DiagnosticDescriptor &d = diagnostic_descriptor(id);
  if (d.disabled)
    return true;
  if (!comments)
    return false;
  char letter = diagnostic_letter(d.severity);
  char by_number[64], by_text[128];
  // Most reported lines carry no comment: the marks are only spelt out for
  // one that does.
  if (comments->lineComments(line).size != 0)
  {
    snprintf(by_number, sizeof by_number, "-%c%d", letter, d.number);
    snprintf(by_text, sizeof by_text, "-%s", d.textId);
    if (anyCommentOnLineHas(line, by_number) || anyCommentOnLineHas(line, by_text))
      return true;
  }
  // The whole file is searched once per diagnostic id. A comment added after that search does not
  // change the answer.
  if (fileMarkCache_[id] < 0)
  {
    snprintf(by_number, sizeof by_number, "-file:%c%d", letter, d.number);
    snprintf(by_text, sizeof by_text, "-file:%s", d.textId);
    fileMarkCache_[id] = anyCommentHas(by_number) || anyCommentHas(by_text);
  }
  return fileMarkCache_[id] != 0;
}

bool CompileContext::hasSkipRequireComment(SQInt32 line) const
{
  return comments && anyCommentOnLineHas(line, "-skip-require");
}

void CompileContext::reportDiagnostic(SQInt32 id, SQInt32 line, SQInt32 column, SQInt32 width, va_list args)
{
  if (isDiagnosticSuppressed(id, line))
    return;
  // Sized once for the common message (head, names and text): an analysis
  // may report a hundred thousand times, and growing from empty reallocates
  // three times on the way.
  std::string message;
  message.reserve(kReportMessageReserve);
  formatDiagnosticV(id, message, args);
  const DiagnosticDescriptor &d = diagnostic_descriptor(id);
  emit(message, line, column, width, d.number, d.textId, d.severity == DS_HINT ? KIND_HINT : KIND_WARNING);
}

void CompileContext::reportDiagnosticAt(SQInt32 id, SQInt32 line, SQInt32 column, SQInt32 width, ...)
{
  va_list args;
  va_start(args, width);
  reportDiagnostic(id, line, column, width, args);
  va_end(args);
}

SQInt32 CompileContext::nodeWidth(const Node *node)
{
  // Columns on different lines cannot be subtracted, so a node spanning lines gets a width of 1,
  // which shows as a bare caret.
  if (node->lineStart != node->lineEnd)
    return 1;
  return std::max(node->columnEnd - node->columnStart, 1);
}

void CompileContext::reportNodeDiagnostic(SQInt32 id, const Node *node, ...)
{
  va_list args;
  va_start(args, node);
  reportDiagnostic(id, node->lineStart, node->columnStart, nodeWidth(node), args);
  va_end(args);
}

void CompileContext::throwError(SQInt32 line, SQInt32 column, SQInt32 width, const char *format, va_list args)
{
  char buf[MESSAGE_BUFFER];
  int n = vsnprintf(buf, sizeof buf, format, args);
  raise(line, column, width, buf, n);
}

// Never returns. length is what vsnprintf returned: it may exceed the buffer when the text was
// cut, hence the limit, or be negative on failure, which leaves only the "ERROR: " head.
void CompileContext::raise(SQInt32 line, SQInt32 column, SQInt32 width, const char *text, int length)
{
  std::string message = "ERROR: ";
  if (length > 0)
    message.append(text, std::min(size_t(length), MESSAGE_BUFFER - 1));
  emit(message, line, column, width, -1, "", KIND_ERROR);
  // While reports are held the error may still be dropped, so storing it is left to
  // sendHeldReports.
  if (!holding_)
    storeLastError(message);
  throw CompilerError();
}

void CompileContext::storeLastError(const std::string &message)
{
  if (sharedState)
    if (SQCompilerLastErrorSink sink = sq_compiler_last_error_sink())
      sink(vm, SQObjectPtr(sharedState, message.c_str(), SQInteger(message.size())));
}

void CompileContext::sendHeldReports()
{
  // Must be cleared before the loop, or emit would queue each report again instead of delivering
  // it.
  holding_ = false;
  std::vector<HeldReport> reports;
  // The queue is moved to a local list first, so a callback that causes new reports cannot disturb
  // the loop.
  reports.swap(held_);
  for (const HeldReport &r : reports)
  {
    emit(r.message, r.line, r.column, r.width, r.number, r.textId, r.kind);
    if (r.kind == KIND_ERROR)
      storeLastError(r.message);
  }
}

void CompileContext::dropHeldReports()
{
  holding_ = false;
  held_.clear();
}

// The variadic forms format first, so their argument lists are closed
// before the throw.
#define SQ_FORMAT_AND_RAISE(line, column, width)                                                                       \
  char buf[MESSAGE_BUFFER];                                                                                            \
  va_list args;                                                                                                        \
  va_start(args, format);                                                                                              \
  int n = vsnprintf(buf, sizeof buf, format, args);                                                                    \
  va_end(args);                                                                                                        \
  raise(line, column, width, buf, n)

void CompileContext::throwErrorAt(SQInt32 line, SQInt32 column, SQInt32 width, const char *format, ...)
{
  SQ_FORMAT_AND_RAISE(line, column, width);
}

// The position -1 matches no source line, so the handler gets no excerpt.
void CompileContext::throwGeneralError(const char *format, ...) { SQ_FORMAT_AND_RAISE(-1, -1, 0); }

void CompileContext::throwNodeError(const Node *node, const char *format, ...)
{
  SQ_FORMAT_AND_RAISE(node->lineStart, node->columnStart, nodeWidth(node));
}

#undef SQ_FORMAT_AND_RAISE

} // namespace SQCompilation
