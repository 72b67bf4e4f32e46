#pragma once
// Helpers shared by the three parser files.
#include <nuvel/compiler/parser.h>

namespace SQCompilation
{

// Counts one nesting level for the lifetime of a parse step, refusing to go
// past the limit; extra looks of operator chains are added with `add`.
struct Parser::Depth
{
  Parser *p;
  SQUnsignedInteger32 added = 1;
  explicit Depth(Parser *parser) : p(parser)
  {
    if (p->nestingDepth >= PARSER_MAX_NESTING)
      p->error("AST too big. Consider simplifying it");
    p->nestingDepth++;
  }
  void add()
  {
    p->nestingDepth++;
    added++;
  }
  ~Depth() { p->nestingDepth -= added; }
};

// Inline: every token comes through here; most need nothing but the lexer.
inline void Parser::advance()
{
  token = lexer.lex();
  // TK_SWITCH, TK_CLONE, TK_CASE, TK_DEFAULT as bits from TK_SWITCH, and
  // TK_DIRECTIVE just past them.
  constexpr uint64_t looked = 1ull << (TK_SWITCH - TK_SWITCH) | 1ull << (TK_CLONE - TK_SWITCH) |
                              1ull << (TK_CASE - TK_SWITCH) | 1ull << (TK_DEFAULT - TK_SWITCH);
  static_assert(TK_DEFAULT - TK_SWITCH < 64 && TK_DIRECTIVE - TK_SWITCH == 64);
  uint64_t d = uint64_t(token - TK_SWITCH);
  if ((d < 64 ? (looked >> d) & 1 : d == 64) || !pendingWarnings.empty())
    advanceSlow();
}

template <class T> T *Parser::atToken(T *n)
{
  n->setStart(lexer.tokenStartLine, lexer.tokenStartColumn);
  n->setEnd(lexer.currentLine, lexer.currentColumn);
  return n;
}

template <class T> T *Parser::endHere(T *n)
{
  n->setEnd(lexer.currentLine, lexer.currentColumn);
  return n;
}

} // namespace SQCompilation
