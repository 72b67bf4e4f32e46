// Script text through the lexer with comments kept: every input must end in
// the end token or a reported compile error, never a crash or a hang.
#include <nuvel/compiler/lexer.h>
#include <nuvel/sharedState.h>

#include <cstddef>
#include <cstdint>

using namespace SQCompilation;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  static SQSharedState *ss = sq_new_shared_state();
  const char *text = reinterpret_cast<const char *>(data);
  Arena arena(ss->allocCtx, "Parser");
  Comments comments(ss->allocCtx);
  CompileContext ctx("fuzz", nullptr, ss, text, size, &arena, false, &comments);
  Lexer lexer(ss, &ctx, &comments);
  try
  {
    lexer.init(text, size);
    // Every token consumes at least one byte, so this ends.
    for (size_t guard = 0; guard <= size + 1 && lexer.lex() != TK_EOF; guard++)
    {}
  }
  catch (CompilerError &)
  {}
  // Suppression lookups read the collected comments.
  ctx.isDiagnosticSuppressed(DI_UNREACHABLE_CODE, lexer.currentLine);
  ctx.buildExcerpt(lexer.tokenStartLine, lexer.tokenStartColumn, 3);
  return 0;
}
