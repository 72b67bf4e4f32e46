// The expression half of the parser: one routine per precedence level, the
// postfix chain and the factor.
#include "parserInternal.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace SQCompilation
{

namespace
{
// Parses expressions into syntax nodes. parseExpression reads an operator chain and then looks for
// an assignment or a ternary; the chain reads its operands through parsePostfix, which extends
// what parseFactor returns with calls, field accesses and indexing. The routines share state in
// the parser: exprContext says what encloses the expression and steers errors and warnings,
// nestingDepth limits recursion, and chainOperand hands an operand that was already read down to
// the lowest binary level. A routine leaves the first token it does not use as the current one, so
// its caller can go on from there.
const char *const g_assignForbidden[] = {
  nullptr,
  "'=' inside 'if' is forbidden",
  "'=' inside 'switch' is forbidden",
  "'=' inside 'loop condition' is forbidden",
  "'=' inside 'function argument' is forbidden",
  "'=' inside 'expression' is forbidden",
  "'=' inside 'array element' is forbidden",
};

// Restores the expression context when a step ends, also on error.
struct ContextScope
{
  SQInt32 &slot;
  SQInt32 saved;
  // saved is initialized before the body overwrites the slot, so nested scopes unwind to the value
  // each of them found.
  ContextScope(SQInt32 &s, SQInt32 value) : slot(s), saved(s) { slot = value; }
  ~ContextScope() { slot = saved; }
};
} // namespace

// The node spans from the start of the left operand to the end of the right one.
Expr *Parser::makeBinary(NodeOp op, Expr *left, Expr *right)
{
  BinExpr *b = arena->make<BinExpr>(op, left, right);
  b->copyStart(left);
  b->copyEnd(right);
  return b;
}

// The start is passed in because the operator stands before its operand and has already been
// consumed.
Expr *Parser::makeUnExpr(NodeOp op, SQInt32 line, SQInt32 column, Expr *arg)
{
  UnExpr *u = arena->make<UnExpr>(op, arg);
  u->setStart(line, column);
  u->copyEnd(arg);
  return u;
}

// Parses one full expression under the given context, which is restored on return. Both
// assignments and ternaries nest to the right, because their last part is parsed by this same
// function: `a ? b : c ? d : e` groups as `a ? b : (c ? d : e)`.
Expr *Parser::parseExpression(SQInt32 context)
{
  Depth depth(this);
  ContextScope scope(exprContext, context);
  Expr *left = parseOperatorChain();
  // TO_COUNT stands for no assignment operator found.
  NodeOp op = TO_COUNT;
  switch (token)
  {
    case '=': op = TO_ASSIGN; break;
    case TK_NEWSLOT: op = TO_NEWSLOT; break;
    case TK_PLUSEQ: op = TO_PLUSEQ; break;
    case TK_MINUSEQ: op = TO_MINUSEQ; break;
    case TK_MULEQ: op = TO_MULEQ; break;
    case TK_DIVEQ: op = TO_DIVEQ; break;
    case TK_MODEQ: op = TO_MODEQ; break;
    default: break;
  }
  if (op != TO_COUNT)
  {
    advance();
    Expr *right = parseExpression(EC_EXPRESSION);
    // Only plain '=' depends on the context: `f(a = 1)` is an error, `f(a += 1)` is not. The range
    // test also keeps the index within the message table. The right side is parsed first, so an
    // error inside it is reported before this one.
    if (op == TO_ASSIGN && context >= EC_IF && context <= EC_ARRAY_ELEMENT)
      error("%s", g_assignForbidden[context]);
    return makeBinary(op, left, right);
  }
  if (token == '?')
  {
    advance();
    Expr *t = parseExpression(EC_EXPRESSION);
    expect(':');
    Expr *f = parseExpression(EC_EXPRESSION);
    TerExpr *e = arena->make<TerExpr>(left, t, f);
    e->copyStart(left);
    e->copyEnd(f);
    return e;
  }
  return left;
}

// Without a comma the single expression is returned as it is, with no CommaExpr around it. The
// parts are all parsed under the same context.
Expr *Parser::parseCommaExpression(SQInt32 context)
{
  Depth depth(this);
  Expr *first = parseExpression(context);
  if (token != ',')
    return first;
  CommaExpr *c = arena->make<CommaExpr>(arena);
  c->expressions.push_back(first);
  while (token == ',')
  {
    advance();
    c->expressions.push_back(parseExpression(context));
  }
  c->copyStart(first);
  c->copyEnd(c->expressions.back());
  return c;
}

namespace
{
// The binary level whose operator a token is, from 0 (null-coalescing) to
// 10 (multiplicative), "not in" at the comparisons' level; -1 for others.
constexpr std::array<int8_t, TK_CODE_BLOCK_START + 1> g_binary_level = [] {
  std::array<int8_t, TK_CODE_BLOCK_START + 1> table{};
  // The zeroed table would otherwise place unlisted tokens at level 0, the null-coalescing one.
  for (int8_t &level : table)
    level = -1;
  const std::pair<SQInteger, int8_t> rows[] = {
    {TK_NULLC, 0}, {TK_OROR, 1},       {TK_ANDAND, 2}, {'|', 3},     {'^', 4},      {'&', 5},
    {TK_EQ, 6},    {TK_NE, 6},         {TK_3CMP, 6},   {'<', 7},     {'>', 7},      {TK_LE, 7},
    {TK_GE, 7},    {TK_IN, 7},         {TK_INSTANCEOF, 7}, {TK_NOT, 7}, {TK_SHL, 8}, {TK_SHR, 8},
    {TK_USHR, 8},  {'+', 9},           {'-', 9},       {'*', 10},    {'/', 10},     {'%', 10},
  };
  // Runs at compile time, so a listed token that lies outside the table stops the build.
  for (const auto &[token, level] : rows)
    table[size_t(token)] = level;
  return table;
}();

// The binary levels, each a counted step open while the first operand is
// read.
constexpr int BINARY_LEVELS = 11;

int binary_level(SQInteger token)
{
  // The cast turns a negative token into a very large index, so one comparison covers both ends of
  // the range.
  return size_t(token) < g_binary_level.size() ? g_binary_level[size_t(token)] : -1;
}
} // namespace

// In `a * b + c` the first operand is a, and '*' enters level 10, which returns `a * b` at the
// '+'. Its level, 9, is below 10, so `a * b` becomes the operand handed to the additive level,
// which then reads c. In `a + b * c` the chain enters at level 9 and the right operand picks up
// the '*' itself.
Expr *Parser::parseOperatorChain()
{
  // The levels one inside the other would be open while the first operand
  // is read, and after it only the level of the operator that follows does
  // anything: the ones below it look and return, the ones above wait. So
  // the first operand is read with the levels' counts added, and the chain
  // enters straight at the operator's level (which takes that operand as
  // its first) with the counts of the levels above it added. When that
  // level is done, only an operator of a level above it can continue, and
  // that level is entered alike. Each level's count check comes before any
  // token is read, so checking the deepest one covers them all.
  if (nestingDepth + BINARY_LEVELS - 1 >= PARSER_MAX_NESTING)
    error("AST too big. Consider simplifying it");
  nestingDepth += BINARY_LEVELS;
  Expr *e = parsePostfix();
  nestingDepth -= BINARY_LEVELS;
  for (int above = BINARY_LEVELS;;)
  {
    int level = binary_level(token);
    // A level that is not looser than the one just finished ends the chain. This occurs after `a
    // not in b`, where parseComparison returns without looking further: a following '<' is level 7
    // as well and is left to the caller.
    if (level < 0 || level >= above)
      return e;
    nestingDepth += SQUnsignedInteger32(level);
    // Set directly before the descent. No token is read on the way down to firstOperand, so the
    // operand is picked up as the leftmost one.
    chainOperand = e;
    e = parseBinaryLevel(level);
    nestingDepth -= SQUnsignedInteger32(level);
    above = level;
  }
}

// The default case is level 10; the caller has already excluded negative levels.
Expr *Parser::parseBinaryLevel(int level)
{
  switch (level)
  {
    case 0: return parseNullCoalesce();
    case 1: return parseLogicalOr();
    case 2: return parseLogicalAnd();
    case 3: return parseBitwiseOr();
    case 4: return parseBitwiseXor();
    case 5: return parseBitwiseAnd();
    case 6: return parseEquality();
    case 7: return parseComparison();
    case 8: return parseShift();
    case 9: return parseAdditive();
    default: return parseMultiplicative();
  }
}

// Returns the operand left by parseOperatorChain, or reads a new one if there is none.
Expr *Parser::firstOperand()
{
  if (Expr *e = chainOperand)
  {
    // Cleared on first use. Otherwise the right operand, which may come through here too, would
    // get the left node again.
    chainOperand = nullptr;
    return e;
  }
  return parsePostfix();
}

// Levels 2 to 4: the right operand is the same level again, so a chain of
// one operator nests to the right.
#define RIGHT_LEVEL(name, next, tok, nodeop)                                                                         \
  Expr *Parser::name()                                                                                               \
  {                                                                                                                  \
    Depth depth(this);                                                                                               \
    Expr *left = next();                                                                                             \
    depth.add();                                                                                                     \
    if (token != (tok))                                                                                              \
      return left;                                                                                                   \
    depth.add();                                                                                                     \
    advance();                                                                                                       \
    return makeBinary(nodeop, left, name());                                                                         \
  }

// These are levels 0 to 2 in g_binary_level. `a && b && c` groups as `a && (b && c)`. Right
// operands do not go through parseBinaryRight, so they keep the context of the whole expression.
RIGHT_LEVEL(parseNullCoalesce, parseLogicalOr, TK_NULLC, TO_NULLC)
RIGHT_LEVEL(parseLogicalOr, parseLogicalAnd, TK_OROR, TO_OROR)
RIGHT_LEVEL(parseLogicalAnd, parseBitwiseOr, TK_ANDAND, TO_ANDAND)
#undef RIGHT_LEVEL

Expr *Parser::parseBinaryRight(NodeOp op, Expr *left, Expr *(Parser::*right)())
{
  // The token before the operator, its spacing and the context are saved now, since advance()
  // replaces the lexer's values with those of the right operand.
  SQInteger before = lexer.prevToken;
  SQUnsignedInteger32 flags = lexer.tokenFlags;
  SQInteger op_token = token;
  SQInt32 outer = exprContext;
  advance();
  // In arguments and arrays, where commas are optional, `[a -b]` may have been meant as two
  // elements. The warning needs a gap before the operator and none after it, so `a - b` and `a-b`
  // stay quiet.
  if ((op_token == '+' || op_token == '-') && (outer == EC_FUNCTION_ARGUMENT || outer == EC_ARRAY_ELEMENT) &&
      before != ',' && (flags & (TF_PREP_EOL | TF_PREP_SPACE)) && !(lexer.tokenFlags & (TF_PREP_SPACE | TF_PREP_EOL)))
    warn(DI_NOT_UNARY_OP, op_token == '+' ? "+" : "-");
  // The right operand is inside an operator now, so the checks for arguments and array elements no
  // longer apply to it.
  ContextScope scope(exprContext, EC_EXPRESSION);
  Expr *r = (this->*right)();
  return makeBinary(op, left, r);
}

Expr *Parser::parseBitwiseOr()
{
  Depth depth(this);
  Expr *left = parseBitwiseXor();
  depth.add();
  if (token != '|')
    return left;
  depth.add();
  // Nests to the right like the three levels above, `a | (b | c)`, but goes through
  // parseBinaryRight and so changes the context for the right operand.
  return parseBinaryRight(TO_OR, left, &Parser::parseBitwiseOr);
}

// Levels 6 to 12 fold to the left; each look for an operator counts.
#define LEFT_LEVEL_FROM(name, first, next, cases)                                                                    \
  Expr *Parser::name()                                                                                               \
  {                                                                                                                  \
    Depth depth(this);                                                                                               \
    Expr *left = first();                                                                                            \
    for (;;)                                                                                                         \
    {                                                                                                                \
      depth.add();                                                                                                   \
      NodeOp op;                                                                                                     \
      switch (token)                                                                                                 \
      {                                                                                                              \
        cases default : return left;                                                                                 \
      }                                                                                                              \
      depth.add();                                                                                                   \
      left = parseBinaryRight(op, left, &Parser::next);                                                              \
    }                                                                                                                \
  }

// In most left-folding levels the first and the later operands come from the same routine; only
// the multiplicative level needs two.
#define LEFT_LEVEL(name, next, cases) LEFT_LEVEL_FROM(name, next, next, cases)

// The right operand is read one level tighter, so it stops at an operator of the same level and
// the loop folds it: `a - b - c` becomes `(a - b) - c`.
LEFT_LEVEL(parseBitwiseXor, parseBitwiseAnd, case '^' : op = TO_XOR; break;)
LEFT_LEVEL(parseBitwiseAnd, parseEquality, case '&' : op = TO_AND; break;)
LEFT_LEVEL(parseEquality, parseComparison,
           case TK_EQ : op = TO_EQ; break; case TK_NE : op = TO_NE; break; case TK_3CMP : op = TO_3CMP; break;)
LEFT_LEVEL(parseShift, parseAdditive,
           case TK_SHL : op = TO_SHL; break; case TK_SHR : op = TO_SHR; break; case TK_USHR : op = TO_USHR; break;)
LEFT_LEVEL(parseAdditive, parseMultiplicative, case '+' : op = TO_ADD; break; case '-' : op = TO_SUB; break;)
// The operand the chain read first comes in at the bottom level.
LEFT_LEVEL_FROM(parseMultiplicative, firstOperand, parsePostfix,
                case '*' : op = TO_MUL; break; case '/' : op = TO_DIV; break; case '%' : op = TO_MOD; break;)
#undef LEFT_LEVEL
#undef LEFT_LEVEL_FROM

Expr *Parser::parseComparison()
{
  // Written out and not made by the macro, because `not in` takes two tokens and builds two nodes.
  Depth depth(this);
  Expr *left = parseShift();
  for (;;)
  {
    depth.add();
    NodeOp op;
    switch (token)
    {
      case '<': op = TO_LT; break;
      case '>': op = TO_GT; break;
      case TK_LE: op = TO_LE; break;
      case TK_GE: op = TO_GE; break;
      case TK_IN: op = TO_IN; break;
      case TK_INSTANCEOF: op = TO_INSTANCEOF; break;
      case TK_NOT:
      {
        depth.add();
        SQInt32 line = lexer.tokenStartLine, column = lexer.tokenStartColumn;
        advance();
        if (token != TK_IN)
          error("expected 'in'");
        // The current token is `in`, so parseBinaryRight treats it as the operator and passes it.
        // The result is a negation around a TO_IN node, and the negation starts at `not`, not at
        // the left operand.
        Expr *in = parseBinaryRight(TO_IN, left, &Parser::parseShift);
        return makeUnExpr(TO_NOT, line, column, in);
      }
      default: return left;
    }
    depth.add();
    left = parseBinaryRight(op, left, &Parser::parseShift);
  }
}

// Reads a factor and wraps it once per suffix, so `a.b(c)[d]` grows outward from a. The loop ends
// at the first token that is no suffix, or after a postfix increment or decrement.
Expr *Parser::parsePostfix()
{
  Depth depth(this);
  Expr *e = parseFactor();
  // Stays set once a null-safe operator has been seen: in `a?.b.c` the access to c is nullable
  // too.
  bool nullable = false;
  for (;;)
  {
    depth.add();
    switch (token)
    {
      case '(':
      case TK_NULL_CALL:
      {
        bool plain = token == '(';
        // A parenthesis on a new line still continues the expression as a call, so this only
        // warns.
        if (plain && (lexer.tokenFlags & TF_PREP_EOL))
          warn(DI_PAREN_IS_FUNCTION_CALL);
        if (!plain)
          nullable = true;
        // With optional commas, `[a (b)]` could be meant as two elements but is read as one call;
        // a gap before the parenthesis triggers the warning.
        if (plain && (exprContext == EC_FUNCTION_ARGUMENT || exprContext == EC_ARRAY_ELEMENT) &&
            lexer.prevToken != ',' && (lexer.tokenFlags & (TF_PREP_SPACE | TF_PREP_EOL)))
          warn(DI_SUSPICIOUS_BRACKET, "(", "function call");
        CallExpr *call = arena->make<CallExpr>(arena, e, nullable);
        call->copyStart(e);
        advance();
        while (token != ')')
        {
          call->arguments.push_back(parseExpression(EC_FUNCTION_ARGUMENT));
          // Commas between arguments are optional as well.
          if (token == ',')
            advance();
        }
        // The end is taken from the closing parenthesis, so it must be recorded before that is
        // passed.
        endHere(call);
        advance();
        e = call;
        break;
      }
      case '.':
      case TK_NULL_DOT:
      case TK_DOT_DOLLAR:
      case TK_NULL_DOT_DOLLAR:
      {
        SQInteger op = token;
        const char *shown = op == '.' ? "." : op == TK_NULL_DOT ? "?." : op == TK_DOT_DOLLAR ? ".$" : "?.$";
        if (op == TK_NULL_DOT || op == TK_NULL_DOT_DOLLAR)
          nullable = true;
        advance();
        // The flags now belong to the token after the operator, so `a. b` is refused. A gap before
        // the operator is not checked here.
        if (lexer.tokenFlags & (TF_PREP_SPACE | TF_PREP_EOL))
          error("Separate access operator '%s' with its following name is forbidden", shown);
        if (!isName())
          error("expected '%s'", "IDENTIFIER");
        bool type_method = op == TK_DOT_DOLLAR || op == TK_NULL_DOT_DOLLAR;
        GetFieldExpr *g = arena->make<GetFieldExpr>(e, texts.keep(nameText()), nullable, type_method);
        g->copyStart(e);
        endHere(g);
        advance();
        e = g;
        break;
      }
      case '[':
      case TK_NULL_BRACKET:
      {
        bool plain = token == '[';
        if (!plain)
          nullable = true;
        // Unlike a parenthesis, a bracket on a new line is an error: in a table it may well be the
        // next `[key] = value` member.
        if (lexer.tokenFlags & TF_PREP_EOL)
          error("cannot break deref/or comma needed after [exp]=exp slot declaration");
        // Only a space needs testing here, since a line break has already been refused.
        if (plain && (exprContext == EC_FUNCTION_ARGUMENT || exprContext == EC_ARRAY_ELEMENT) &&
            lexer.prevToken != ',' && (lexer.tokenFlags & TF_PREP_SPACE))
          warn(DI_SUSPICIOUS_BRACKET, "[", "access to member");
        advance();
        Expr *key = parseExpression(EC_EXPRESSION);
        GetSlotExpr *g = arena->make<GetSlotExpr>(e, key, nullable);
        g->copyStart(e);
        endHere(g);
        expect(']');
        e = g;
        break;
      }
      case TK_PLUSPLUS:
      case TK_MINUSMINUS:
      {
        // On a new line the operator is not taken as a suffix and is left for whatever comes next.
        if (lexer.tokenFlags & TF_PREP_EOL)
          return e;
        IncExpr *inc = arena->make<IncExpr>(e, token == TK_PLUSPLUS ? 1 : -1, IF_POSTFIX);
        inc->copyStart(e);
        endHere(inc);
        advance();
        return inc;
      }
      default: return e;
    }
  }
}

// Elements may be separated by commas or just by space; mixing the two styles gives one warning
// per array.
Expr *Parser::parseArray()
{
  ArrayExpr *a = atToken(arena->make<ArrayExpr>(arena));
  advance();
  bool spaced = false, commas = false, warned = false;
  // elementScratch is used as a stack, like memberScratch in parseMembers: a nested array works
  // above base and trims its part before the outer array stores it as an element.
  const size_t base = elementScratch.size();
  while (token != ']')
  {
    elementScratch.push_back(parseExpression(EC_ARRAY_ELEMENT));
    if (token == ',')
    {
      commas = true;
      advance();
    }
    else if (token != ']')
      spaced = true;
    // Both flags have to be set with another element still to come. `[a b, c]` warns once c is
    // reached, while `[a b,]` does not.
    if (spaced && commas && !warned && token != ']')
    {
      warned = true;
      warn(DI_MIXED_SEPARATORS, "elements of array");
    }
  }
  a->elements.assign(elementScratch.data() + base, SQUnsignedInteger32(elementScratch.size() - base));
  elementScratch.resize(base);
  endHere(a);
  advance();
  return a;
}

// Turns a template into one format string and a list of arguments, joined by a call to the
// string's subst method. The text parts are collected in order, with a numbered place for each
// embedded expression.
Expr *Parser::parseStringTemplate()
{
  // The mode and the expected part must be set before advance(), as they decide how the lexer
  // reads the next token.
  lexer.templateMode = 1;
  lexer.templatePart = TK_TEMPLATE_HEAD;
  advance();
  SQInt32 line = lexer.tokenStartLine, column = lexer.tokenStartColumn;
  std::string format;
  std::vector<Expr *> args;
  try
  {
    while (token != TK_EOF)
    {
      if (token != TK_TEMPLATE_HEAD && token != TK_TEMPLATE_MIDDLE && token != TK_TEMPLATE_TAIL)
        error("expected 'STRING_LITERAL'");
      format.append(lexer.stringValue, lexer.stringLength());
      if (token == TK_TEMPLATE_TAIL)
        break;
      // The index is the number of arguments so far, taken before the push: 0 for the first
      // expression, 1 for the second.
      format += std::to_string(args.size());
      // Template mode is off while the embedded expression is read, so its tokens are ordinary
      // ones and it may itself hold a template. It goes on again before the closing brace is
      // passed, since text follows there.
      lexer.templatePart = TK_NONE;
      lexer.templateMode = 0;
      advance();
      args.push_back(parseExpression(EC_FUNCTION_ARGUMENT));
      if (token != '}')
        error("expected '}'");
      format += '}';
      lexer.templateMode = 1;
      lexer.templatePart = TK_TEMPLATE_MIDDLE;
      advance();
    }
  }
  catch (...)
  {
    // An error must not leave the lexer in template mode for whoever catches it; the exception
    // then goes on unchanged.
    lexer.templateMode = 0;
    lexer.templatePart = TK_NONE;
    throw;
  }
  LiteralExpr *lit = arena->make<LiteralExpr>(texts.keep(format.data(), format.size()), SQUnsignedInteger32(format.size()));
  lit->setStart(line, column);
  endHere(lit);
  Expr *result = lit;
  // A template with no embedded expression is just a string literal. Otherwise the field is built
  // as if written with `.$`, a type method, so a field of that name is not what is asked for.
  if (!args.empty())
  {
    GetFieldExpr *g = arena->make<GetFieldExpr>(lit, texts.keep("subst"), false, true);
    g->copyStart(lit);
    g->copyEnd(lit);
    CallExpr *call = arena->make<CallExpr>(arena, g, false);
    call->copyStart(lit);
    call->copyEnd(lit);
    for (Expr *a : args)
      call->arguments.push_back(a);
    result = call;
  }
  // Reset before the last advance(), so the token after the template is read normally.
  lexer.templateMode = 0;
  lexer.templatePart = TK_NONE;
  advance();
  return result;
}

// Allowed only with the feature for compiler internals on. The block is parsed as statements under
// its own context, and feature changes made inside it are undone at the end.
Expr *Parser::parseCodeBlock()
{
  if (!(langFeatures & LF_ALLOW_COMPILER_INTERNALS))
    error("Access to compiler internals is forbidden");
  SQUnsignedInteger saved = langFeatures;
  ContextScope scope(exprContext, EC_STATEMENT);
  SQInt32 line = lexer.tokenStartLine, column = lexer.tokenStartColumn;
  advance();
  Block *block = parseBlockBody(line, column);
  block->isExprBlock = true;
  codeBlockParsed = true;
  endHere(block);
  CodeBlockExpr *e = arena->make<CodeBlockExpr>(block);
  e->copyStart(block);
  e->copyEnd(block);
  // parseBlockBody leaves the closing brace as the current token, so it is checked and passed
  // here.
  if (token != '}')
    error("expected '}'");
  advance();
  langFeatures = saved;
  return e;
}

// Reads one operand with its prefix operators. Single-token nodes are made before advance(),
// because they take their value and position from the current token. Suffixes are left to
// parsePostfix.
Expr *Parser::parseFactor()
{
  Depth depth(this);
  SQInt32 line = lexer.tokenStartLine, column = lexer.tokenStartColumn;
  Expr *e = nullptr;
  switch (token)
  {
    case TK_IDENTIFIER: e = makeId(lexer.stringValue); advance(); return e;
    case TK_STRING_LITERAL:
      e = atToken(arena->make<LiteralExpr>(texts.keep(lexer.stringValue, lexer.stringLength()), lexer.stringLength()));
      advance();
      return e;
    case TK_INTEGER: e = atToken(arena->make<LiteralExpr>(lexer.intValue)); advance(); return e;
    case TK_FLOAT: e = atToken(arena->make<LiteralExpr>(lexer.floatValue)); advance(); return e;
    case TK_NULL: e = atToken(arena->make<LiteralExpr>()); advance(); return e;
    case TK_TRUE:
    case TK_FALSE: e = atToken(arena->make<LiteralExpr>(token == TK_TRUE)); advance(); return e;
    case TK___LINE__: e = atToken(arena->make<LiteralExpr>(SQInteger(lexer.currentLine))); advance(); return e;
    case TK___FILE__:
      // Without a source name the literal is null rather than a string with
      // no text, which every reader of string literals would dereference.
      e = sourceName ? makeStringLiteral(sourceName) : atToken(arena->make<LiteralExpr>());
      advance();
      return e;
    case TK_THIS:
    case TK_CONSTRUCTOR: e = makeId(token == TK_THIS ? "this" : "constructor"); advance(); return e;
    case TK_BASE: e = atToken(arena->make<BaseExpr>()); advance(); return e;
    case TK_DOUBLE_COLON:
      if (langFeatures & LF_FORBID_ROOT_TABLE)
        error("Access to root table is forbidden");
      e = atToken(arena->make<RootTableAccessExpr>());
      // Replaces the token without reading another, so the loop in parsePostfix sees a '.' and
      // handles `::x` as the field x of the root table. The name must then follow without a gap.
      token = '.';
      return e;
    case '(':
    {
      advance();
      // Parentheses pass the enclosing context on, so wrapping an assignment in them does not make
      // it legal where '=' is forbidden.
      Expr *inner = parseExpression(exprContext);
      expect(')');
      UnExpr *p = arena->make<UnExpr>(TO_PAREN, inner);
      p->setStart(line, column);
      p->copyEnd(inner);
      return p;
    }
    case '[': return parseArray();
    case '{':
    {
      TableExpr *t = atToken(arena->make<TableExpr>(arena));
      docstringSlots.push_back(&t->docstring);
      advance();
      parseMembers(t, ',', false);
      docstringSlots.pop_back();
      return t;
    }
    case '-':
    case '~':
    {
      bool minus = token == '-';
      advance();
      // A sign directly before a number is folded into one literal, so suffixes after it apply to
      // the negative value; in `-x.f()` the minus applies to the result of the call. `~` folds
      // integers only, so for a float e stays null and a unary node is built.
      if (token == TK_INTEGER)
      {
        SQInteger v = minus ? SQInteger(0ull - SQUnsignedInteger(lexer.intValue)) : ~lexer.intValue;
        e = arena->make<LiteralExpr>(v);
      }
      else if (token == TK_FLOAT && minus)
        e = arena->make<LiteralExpr>(-lexer.floatValue);
      if (e)
      {
        e->setStart(line, column);
        endHere(e);
        advance();
        return e;
      }
      return makeUnExpr(minus ? TO_NEG : TO_BNOT, line, column, parsePostfix());
    }
    case '!':
    case TK_TYPEOF:
    case TK_CLONE:
    case TK_RESUME:
    case TK_AWAIT:
    case TK_STATIC:
    case TK_CONST:
    {
      NodeOp op = token == '!'         ? TO_NOT
                  : token == TK_TYPEOF ? TO_TYPEOF
                  : token == TK_CLONE  ? TO_CLONE
                  : token == TK_RESUME ? TO_RESUME
                  : token == TK_AWAIT  ? TO_AWAIT
                  : token == TK_STATIC ? TO_STATIC_MEMO
                                       : TO_INLINE_CONST;
      advance();
      // The operand is a postfix chain, so these bind tighter than the binary operators: `!a.b ==
      // c` groups as `(!(a.b)) == c`.
      return makeUnExpr(op, line, column, parsePostfix());
    }
    case TK_DELETE:
    {
      if (langFeatures & LF_FORBID_DELETE)
        error("Usage of 'delete' operator is forbidden. Use 'o.rawdelete(\"key\")' instead");
      // `delete` and the prefix increments count one nesting step more than the other unary
      // operators.
      Depth counted(this);
      advance();
      return makeUnExpr(TO_DELETE, line, column, parsePostfix());
    }
    case TK_PLUSPLUS:
    case TK_MINUSMINUS:
    {
      Depth counted(this);
      SQInt32 diff = token == TK_PLUSPLUS ? 1 : -1;
      advance();
      Expr *arg = parsePostfix();
      IncExpr *inc = arena->make<IncExpr>(arg, diff, IF_PREFIX);
      inc->setStart(line, column);
      inc->copyEnd(arg);
      return inc;
    }
    case TK_FUNCTION: return parseFunctionExpr(false);
    case '@': return parseFunctionExpr(true);
    case TK_ASYNC:
    {
      advance();
      if (token != '@' && token != TK_FUNCTION)
        error("expected function or @");
      // parseFunctionExpr returns a FunctionExpr in both forms, which makes the cast valid.
      FunctionExpr *f = static_cast<FunctionExpr *>(parseFunctionExpr(token == '@'));
      f->isAsync = true;
      // Moves the start back from `function` or '@' to the `async` keyword.
      f->setStart(line, column);
      return f;
    }
    // A class used as an expression takes no name: parseClassExpr looks for a base in parentheses
    // or the opening brace straight away.
    case TK_CLASS: advance(); return parseClassExpr(line, column);
    case TK_TEMPLATE_START: return parseStringTemplate();
    case TK_CODE_BLOCK_START: return parseCodeBlock();
    default: error("expected 'expression'");
  }
}

} // namespace SQCompilation
