#pragma once
// One compilation's door for reports: hints and warnings through the
// diagnostic table (suppressed by the table's switches and comment marks),
// errors formatted, handed to the host's outlets, stored as the VM's last
// error and thrown as CompilerError.
#include <nuvel/compiler/arena.h>
#include <nuvel/compiler/comments.h>
#include <nuvel/compiler/diagnostics.h>

#include <cstdarg>
#include <string>
#include <vector>

struct SQSharedState;

namespace SQCompilation
{

struct Node;

// Thrown after an error has been reported; the compile entries catch it.
class CompilerError
{};

class CompileContext
{
public:
  // vm may be null (nothing then reaches the outlets' VM argument but null);
  // the shared state holds the outlets and interns the last error.
  CompileContext(const char *source_name, SQVM *vm, SQSharedState *ss, const char *source_text, size_t source_size,
                 Arena *arena, bool raise_error, Comments *comments);
  ~CompileContext();
  CompileContext(const CompileContext &) = delete;
  CompileContext &operator=(const CompileContext &) = delete;

  void reportDiagnostic(SQInt32 id, SQInt32 line, SQInt32 column, SQInt32 width, va_list args);
  void reportDiagnosticAt(SQInt32 id, SQInt32 line, SQInt32 column, SQInt32 width, ...);
  void reportNodeDiagnostic(SQInt32 id, const Node *node, ...);

  [[noreturn]] void throwError(SQInt32 line, SQInt32 column, SQInt32 width, const char *format, va_list args);
  [[noreturn]] void throwErrorAt(SQInt32 line, SQInt32 column, SQInt32 width, const char *format, ...)
    __attribute__((format(printf, 5, 6)));
  [[noreturn]] void throwGeneralError(const char *format, ...) __attribute__((format(printf, 2, 3)));
  [[noreturn]] void throwNodeError(const Node *node, const char *format, ...) __attribute__((format(printf, 3, 4)));

  bool isDiagnosticSuppressed(SQInt32 id, SQInt32 line);
  bool hasSkipRequireComment(SQInt32 line) const;

  // First byte of a 1-based line, null outside the source.
  const char *getLineStart(SQInt32 line);
  // The lines around (line, column) with a caret under width columns; empty
  // when the line is outside the source.
  std::string buildExcerpt(SQInt32 line, SQInt32 column, SQInt32 width);

  // Width of a node as reports show it: its columns on one line, else 1.
  static SQInt32 nodeWidth(const Node *node);

  // While held, hints, warnings and errors (with the error's last-error
  // record) are kept in order instead of reaching the outlets; sending
  // them later gives the outlets what they would have seen then. A compile
  // that generates code while the parser still reads the file holds the
  // generator's reports until the parse is done, so they come after the
  // parser's and not at all when the parse fails.
  void holdReports() { holding_ = true; }
  void sendHeldReports();
  void dropHeldReports();

  const char *sourceName;
  SQVM *vm;
  SQSharedState *sharedState;
  const char *sourceText;
  size_t sourceSize;
  Arena *arena;
  bool raiseError;
  PodVector<SQUnsignedInteger32> lineStarts;
  Comments *comments;

private:
  enum Kind
  {
    KIND_HINT = 0,
    KIND_WARNING = 1,
    KIND_ERROR = 2,
  };
  void emit(const std::string &message, SQInt32 line, SQInt32 column, SQInt32 width, SQInt32 number,
            const char *text_id, Kind kind);
  [[noreturn]] void raise(SQInt32 line, SQInt32 column, SQInt32 width, const char *text, int length);
  void storeLastError(const std::string &message);
  struct HeldReport
  {
    std::string message;
    SQInt32 line, column, width, number;
    const char *textId; // a static text
    Kind kind;
  };
  bool holding_ = false;
  std::vector<HeldReport> held_;
  bool anyCommentOnLineHas(SQInt32 line, const char *mark) const;
  bool anyCommentHas(const char *mark) const;
  // Per row: -1 not looked up yet, else whether a "-file:" mark names it.
  signed char fileMarkCache_[DI_NUM_OF_DIAGNOSTICS];
};

} // namespace SQCompilation
