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
