// The trailing-whitespace scan of raw source text.
#include <nuvel/analyzer/trailingSpaces.h>
#include <nuvel/compiler/compileContext.h>
#include <nuvel/sharedState.h>
#include <nuvel/vm.h>

#include <cstdint>

namespace SQCompilation
{

// Walks the raw text in pairs of neighbouring characters and reports a space or tab that stands
// directly before a line end or a zero character, so a run of blanks gives one report, at its last
// blank.
void checkTrailingSpaces(SQVM *vm, const SQChar *source_name, const SQChar *text, SQInteger length)
{
  if (!vm || !text || length < 2)
    return;
  SQSharedState *ss = vm->sharedState;
  Arena arena(ss->allocCtx, "tmp");
  // No comment collection: a comment mark cannot silence w277.
  CompileContext ctx(source_name, vm, ss, text, size_t(length), &arena, true, nullptr);
  SQInt32 line = 1, column = 1;
  for (SQInteger i = 1; i < length; i++)
  {
    char c = text[i - 1], next = text[i];
    if ((c == ' ' || c == '\t') && (next == '\n' || next == '\r' || next == 0))
      ctx.reportDiagnosticAt(DI_SPACE_AT_EOL, line, column - 1, 1);
    else if (c == '\n')
    {
      // Line and column stop at INT32_MAX, since signed overflow is undefined.
      line = line < INT32_MAX ? line + 1 : line;
      // The increment below also runs for the newline, so the next character gets column 1.
      column = 0;
    }
    column = column < INT32_MAX ? column + 1 : column;
  }
}

} // namespace SQCompilation
