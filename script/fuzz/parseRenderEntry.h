#pragma once
// One input through the parser (comments kept, errors collected) and the
// tree renderer, positions off and on. Shared by the libFuzzer target and
// the test that replays its seed corpus.
#include <nuvel/compiler/parser.h>
#include <nuvel/compiler/treeRenderer.h>
#include <nuvel/sharedState.h>

#include <cstddef>

inline void fuzz_count_render_text(const char *text, void *user)
{
  size_t &total = *static_cast<size_t *>(user);
  while (*text++)
    total++;
}

// The rendered length of both outlines (0 when the text did not parse).
inline size_t fuzz_parse_and_render(SQSharedState *ss, const char *text, size_t size)
{
  using namespace SQCompilation;
  SQUnsignedInteger saved_default = ss->defaultLangFeatures;
  size_t total = 0;
  {
    Arena arena(ss->allocCtx, "Ast");
    Comments comments(ss->allocCtx);
    CompileContext ctx("fuzz.nut", nullptr, ss, text, size, &arena, false, &comments);
    Parser parser(nullptr, ss, text, size, "fuzz.nut", &arena, &ctx, &comments);
    Block *root = parser.parseProgram();
    if (root)
      for (bool positions : {false, true})
      {
        IndentedTreeRenderer renderer(ss->allocCtx, &fuzz_count_render_text, &total, positions);
        renderer.render(root);
      }
  }
  // A "#default:" directive changes the word for later inputs; keep every
  // input independent.
  ss->defaultLangFeatures = saved_default;
  return total;
}
