// The declaration half of the parser: functions, classes, tables, bindings,
// enums, constants, foreach and try.
#include "parserInternal.h"

#include <nuvel/compiler/typeNames.h>
#include <nuvel/funcProto.h>

#include <cstdio>
#include <cstring>

namespace SQCompilation
{

namespace
{
// Recursive-descent routines that turn declarations, try and foreach statements into syntax nodes
// taken from the arena. A routine looks at the current token, moves on with advance() or expect(),
// and calls the expression and statement parsers for the nested parts. parseFunction is the common
// core for functions, lambdas and constructors and is entered with the opening parenthesis already
// consumed; parseMembers does the same job for class and table bodies. Node positions come from
// the current token, so a start or end has to be recorded before that token is passed. The code
// relies on error() not returning: the steps after a failed check assume that the check held.
const char *const g_metamethods[] = {"_add",     "_sub",   "_mul",    "_div",     "_unm",     "_modulo",
                                     "_set",     "_get",   "_typeof", "_nexti",   "_cmp",     "_call",
                                     "_cloned",  "_newslot", "_delslot", "_tostring", "_lock"};

// Exact, case-sensitive match. parseMembers asks this only for members marked async.
bool is_metamethod(const char *name)
{
  for (const char *m : g_metamethods)
    if (strcmp(m, name) == 0)
      return true;
  return false;
}
} // namespace

// The base name is worked out from sourceName on first use and kept for the anonymous functions
// that follow. The node takes the position of the current token, which for parseFunctionExpr is
// the one after the attributes.
Id *Parser::anonymousNameId()
{
  // The text is the node's own, in the node arena rather than the pool of
  // shared texts: it is one function's, nothing else looks it up, and it
  // goes back with the function's nodes.
  if (!anonymousBase)
    anonymousBase = sq_source_base_name(sourceName);
  SQChar text[SQ_ANONYMOUS_NAME_BUFFER];
  // The text is built in a stack buffer, so the copy into the arena below is what keeps the name
  // valid after the return.
  SQUnsignedInteger n = sq_anonymous_function_name(text, anonymousBase, lexer.currentLine);
  return atToken(arena->make<Id>(arena->copyString(text, n)));
}

// Reads an optional attribute list in square brackets and returns it as bits: 1 for pure, 2 for
// nodiscard. Both together give 3; no list, or an empty one, gives 0. Callers split the result
// again with `& 1` and `& 2`.
SQInt32 Parser::parseAttributes()
{
  if (token != '[')
    return 0;
  advance();
  SQInt32 bits = 0;
  while (token == TK_IDENTIFIER)
  {
    SQInt32 bit = strcmp(lexer.stringValue, "pure") == 0 ? 1 : strcmp(lexer.stringValue, "nodiscard") == 0 ? 2 : 0;
    if (!bit)
      error("expected 'valid attribute name'");
    // Tested before the bit is set, since afterwards a first use could not be told from a repeated
    // one.
    if (bits & bit)
      error("duplicate attribute '%s'", lexer.stringValue);
    bits |= bit;
    advance();
    // The comma is optional, so `[pure nodiscard]` and `[pure, nodiscard]` mean the same, and a
    // trailing comma is accepted.
    if (token == ',')
      advance();
  }
  if (token != ']')
    error("expected 'attribute name'");
  advance();
  return bits;
}

// Reads one type name and returns its mask. The words null, function and class arrive as tokens of
// their own and not as identifiers, so they are mapped back to text before the lookup.
SQUnsignedInteger32 Parser::parseTypeName()
{
  const char *name = token == TK_IDENTIFIER ? lexer.stringValue
                     : token == TK_NULL     ? "null"
                     : token == TK_FUNCTION ? "function"
                     : token == TK_CLASS    ? "class"
                                            : nullptr;
  if (!name)
    error("expected 'TYPE_NAME'");
  SQUnsignedInteger32 mask = 0;
  const char *suggestion = nullptr;
  if (!lookupTypeName(name, strlen(name), mask, suggestion))
  {
    if (suggestion)
      error("Invalid type name '%s', did you mean '%s'?", name, suggestion);
    error("Invalid type name '%s'", name);
  }
  // Moves on only after the lookup and its messages, because name may point at the lexer's text
  // for the current token.
  advance();
  return mask;
}

// Entered on the colon. Reads one type name or several joined by '|', with or without parentheses,
// and returns their masks or-ed together. Mode 1 lets a line break end the union; mode 0 ignores
// line breaks.
SQUnsignedInteger32 Parser::parseTypeMask(int mode)
{
  advance();
  bool parens = token == '(';
  if (parens)
    advance();
  SQUnsignedInteger32 mask = parseTypeName();
  for (;;)
  {
    // In mode 1 a '|' on the next line is left to the caller, unless parentheses show that the
    // type goes on.
    if (mode == 1 && !parens && (lexer.tokenFlags & TF_PREP_EOL))
      break;
    if (token != '|')
      break;
    advance();
    mask |= parseTypeName();
  }
  if (parens)
    expect(')');
  return mask;
}

// Reads parameters, an optional result type and the body, starting at the token after the opening
// parenthesis. A lambda's body is a single expression, wrapped in a return statement and a block
// so that both forms end up with a Block. A constructor keeps its name text, but its nameId is not
// set from the name.
FunctionExpr *Parser::parseFunction(SQInt32 line, SQInt32 column, Id *name, bool lambda, bool constructor)
{
  Depth depth(this);
  FunctionExpr *f = arena->make<FunctionExpr>(arena, name ? name->name : nullptr);
  f->setStart(line, column);
  if (!constructor)
    f->nameId = name;
  // Set by the first parameter with a default. From then on a plain named parameter must have one
  // too: `(a, b = 1, c)` is rejected after c.
  bool defaults = false;
  while (token != ')')
  {
    ParamDecl *p = nullptr;
    if (token == '[' || token == '{')
    {
      bool array = token == '[';
      char hidden[32];
      // A parameter written as a pattern gets a hidden name from its position, counted from 1: the
      // second parameter becomes `@arg2`. The grammar treats '@' as the start of a lambda, so no
      // ordinary identifier can clash with it.
      snprintf(hidden, sizeof hidden, "@arg%d", int(f->parameters.size() + 1));
      Id *hiddenId = makeId(hidden);
      DestructuringDecl *pattern = atToken(arena->make<DestructuringDecl>(arena, array ? DT_ARRAY : DT_TABLE));
      // The pattern unpacks from the hidden parameter, which is what links the declared names to
      // the argument passed in.
      pattern->initializer = hiddenId;
      p = atToken(arena->make<ParamDecl>(hiddenId->name, nullptr));
      advance();
      parseDestructuringElements(pattern);
      // Must come before expect(), while the closing bracket is still the current token.
      endHere(p);
      expect(array ? ']' : '}');
      p->typeMask = array ? 0x40 : 0xC020;
      p->destructuring = pattern;
    }
    else if (isName())
    {
      Id *id = expectName();
      p = arena->make<ParamDecl>(id->name, nullptr);
      p->copyStart(id);
      p->copyEnd(id);
      if (token == ':')
        p->typeMask = parseTypeMask(0);
      if (token == '=')
      {
        advance();
        p->initializer = parseExpression(EC_EXPRESSION);
        p->copyEnd(p->initializer);
        defaults = true;
      }
      else if (defaults)
        error("expected '='");
    }
    else if (token == TK_ELLIPSIS)
    {
      if (defaults)
        error("function with default parameters cannot have variable number of parameters");
      p = atToken(arena->make<ParamDecl>(texts.keep("vargv"), nullptr));
      p->isVararg = true;
      f->isVararg = true;
      advance();
      if (token == ':')
        p->typeMask = parseTypeMask(0);
      // This branch leaves the loop, so it adds the parameter itself and does not reach the common
      // push below. Nothing may follow the ellipsis, not even a trailing comma.
      f->parameters.push_back(p);
      if (token != ')')
        error("expected ')'");
      break;
    }
    else
      error("expected '%s'", "IDENTIFIER");
    // Unlike array elements or table members, parameters need a comma between them. One after the
    // last named parameter is fine, as the loop test then sees the closing parenthesis.
    f->parameters.push_back(p);
    if (token == ',')
      advance();
    else if (token != ')')
      error("expected ') or ,'");
  }
  advance();
  if (token == ':')
    f->resultTypeMask = parseTypeMask(0);
  // Language features that change while the body is parsed apply only up to its end; the saved
  // value is put back before returning.
  SQUnsignedInteger saved = langFeatures;
  // The slots form a stack. The push and the pop enclose the body, so functions, classes and
  // tables nested in it put their own slots on top and remove them again.
  docstringSlots.push_back(&f->docstring);
  Block *body;
  if (lambda)
  {
    Expr *e = parseExpression(EC_STATEMENT);
    ReturnStatement *r = arena->make<ReturnStatement>(e);
    r->isLambdaReturn = true;
    // The return statement and the block have no text of their own in a lambda, so both borrow the
    // expression's span.
    r->copyStart(e);
    r->copyEnd(e);
    body = arena->make<Block>(arena);
    body->statements.push_back(r);
    body->copyStart(e);
    body->copyEnd(e);
  }
  else
  {
    // This check is what permits the cast to Block further down: a statement that starts with a
    // brace is a block.
    if (token != '{')
      error("expected '{'");
    egyptianCheck();
    Statement *s = parseStatement();
    body = static_cast<Block *>(s);
  }
  docstringSlots.pop_back();
  f->setBody(body);
  f->sourceName = sourceName;
  f->isLambda = lambda;
  langFeatures = saved;
  return f;
}

// Entered on `function` or '@', whose position becomes the start of the node. The name is
// optional; without one a name is generated, so parseFunction gets a name either way.
Expr *Parser::parseFunctionExpr(bool lambda)
{
  Depth depth(this);
  SQInt32 line = lexer.tokenStartLine, column = lexer.tokenStartColumn;
  advance();
  SQInt32 attrs = parseAttributes();
  Id *name;
  if (token == TK_IDENTIFIER)
  {
    // The Id takes its text and position from the current token, hence before advance().
    name = makeId(lexer.stringValue);
    advance();
  }
  else
    name = anonymousNameId();
  expect('(');
  FunctionExpr *f = parseFunction(line, column, name, lambda, false);
  f->isPure = attrs & 1;
  f->isNodiscard = attrs & 2;
  return f;
}

// Produces a variable declaration whose initializer is the function. The two nodes start at
// different places: the declaration at the position passed in, such as the `local` keyword, and
// the function at `function`, or at the passed position too when it is async.
Statement *Parser::parseFunctionStatement(bool assignable, SQInt32 line, SQInt32 column, bool async)
{
  SQInt32 fline = lexer.tokenStartLine, fcolumn = lexer.tokenStartColumn;
  advance();
  SQInt32 attrs = parseAttributes();
  Id *name = expectName();
  expect('(');
  FunctionExpr *f = parseFunction(async ? line : fline, async ? column : fcolumn, name, false, false);
  f->isPure = attrs & 1;
  f->isNodiscard = attrs & 2;
  f->isAsync = async;
  VarDecl *v = arena->make<VarDecl>(name->name, name, f, assignable);
  v->setStart(line, column);
  v->copyEnd(f);
  return v;
}

// As with functions, the class becomes the initializer of a VarDecl. The declaration starts at the
// position passed in, the class expression at its own keyword.
Statement *Parser::parseClassDeclaration(bool assignable, SQInt32 line, SQInt32 column)
{
  SQInt32 cline = lexer.tokenStartLine, ccolumn = lexer.tokenStartColumn;
  advance();
  Id *name = expectName();
  Expr *c = parseClassExpr(cline, ccolumn);
  VarDecl *v = arena->make<VarDecl>(name->name, name, c, assignable);
  v->setStart(line, column);
  v->copyEnd(c);
  return v;
}

// Entered after `class` and any name have been consumed. An optional base in parentheses may be a
// full expression and not just a name; without it, base stays null.
Expr *Parser::parseClassExpr(SQInt32 line, SQInt32 column)
{
  Depth depth(this);
  Expr *base = nullptr;
  if (token == '(')
  {
    advance();
    base = parseExpression(EC_EXPRESSION);
    expect(')');
  }
  if (token != '{')
    error("expected '{'");
  egyptianCheck();
  advance();
  ClassExpr *c = arena->make<ClassExpr>(arena, base);
  c->setStart(line, column);
  docstringSlots.push_back(&c->docstring);
  parseMembers(c, ';', true);
  docstringSlots.pop_back();
  return c;
}

// Reads members up to and including the closing brace; the opening one is already consumed. Tables
// and classes share it: only classes take `static`, and only tables take quoted keys and the `{a}`
// shorthand.
void Parser::parseMembers(TableExpr *node, SQInteger separator, bool isClass)
{
  Depth depth(this);
  // memberScratch works as a stack shared by nested bodies. Say an outer table has stored 3
  // members and the value of its fourth is a table with 2: the inner call gets base 3, copies out
  // entries 3 and 4 and shrinks back to 3, and then the outer call stores its fourth at index 3.
  const size_t base = memberScratch.size();
  while (token != '}')
  {
    SQInt32 line = lexer.tokenStartLine, column = lexer.tokenStartColumn;
    SQUnsignedInteger32 flags = 0;
    if (token == TK_STATIC && isClass)
    {
      advance();
      flags |= TMF_STATIC;
      // A static method's position starts after the `static` keyword. `async` below does not move
      // it, so an async method starts at `async`.
      line = lexer.tokenStartLine, column = lexer.tokenStartColumn;
    }
    Expr *key = nullptr, *value = nullptr;
    bool async = false;
    if (token == TK_ASYNC)
    {
      advance();
      if (token == TK_CONSTRUCTOR)
        error("'async constructor' is not allowed: a constructor must return the new instance, not a Future");
      if (token != TK_FUNCTION)
        error("expected function");
      async = true;
    }
    if (token == TK_FUNCTION)
    {
      advance();
      SQInt32 attrs = parseAttributes();
      if (!isName())
        error("expected '%s'", "IDENTIFIER");
      if (async && is_metamethod(nameText()))
        error("'async' is not allowed on metamethod");
      // The key and the Id both read the current token's text, so they are made before it is
      // passed.
      key = makeStringLiteral(nameText());
      Id *name = makeId(nameText());
      advance();
      expect('(');
      FunctionExpr *f = parseFunction(line, column, name, false, false);
      f->isPure = attrs & 1;
      f->isNodiscard = attrs & 2;
      f->isAsync = async;
      value = f;
    }
    else if (token == TK_CONSTRUCTOR)
    {
      advance();
      SQInt32 attrs = parseAttributes();
      key = makeStringLiteral("constructor");
      Id *name = makeId("constructor");
      expect('(');
      // The last argument marks a constructor, which makes parseFunction leave nameId unset.
      FunctionExpr *f = parseFunction(line, column, name, false, true);
      f->isPure = attrs & 1;
      f->isNodiscard = attrs & 2;
      value = f;
    }
    else if (token == '[')
    {
      advance();
      key = parseExpression(EC_EXPRESSION);
      expect(']');
      expect('=');
      value = parseExpression(EC_EXPRESSION);
      // Marks a key that is an expression, as opposed to the string literals made from names.
      flags |= TMF_DYNAMIC_KEY;
    }
    else if (token == TK_IDENTIFIER)
    {
      key = makeStringLiteral(lexer.stringValue);
      advance();
      // After a bare name a table accepts '=' or one of the tokens that may follow a finished
      // member. A quoted key is not among these, so `{a, "b": 1}` needs its comma while `{a b}`
      // does not.
      if (token == '=')
      {
        advance();
        value = parseExpression(EC_EXPRESSION);
      }
      else if (!isClass &&
               (token == ',' || token == TK_IDENTIFIER || token == '}' || token == '[' || token == TK_FUNCTION))
      {
        // `{a}` reads the name `a`: made only here, since a big data table
        // names nearly every member's key and would keep a node per key
        Id *shorthand = arena->make<Id>(static_cast<LiteralExpr *>(key)->value.s);
        shorthand->copyStart(key);
        shorthand->copyEnd(key);
        value = shorthand;
      }
      else
        error("expected '%s'", "=");
    }
    else if (token == TK_STRING_LITERAL && !isClass)
    {
      key = makeStringLiteral(lexer.stringValue);
      advance();
      expect(':');
      value = parseExpression(EC_EXPRESSION);
      // Records that the key was written in quotes with a colon.
      flags |= TMF_JSON_KEY;
    }
    else if (token == TK_DOCSTRING)
    {
      storeDocstring();
      // A docstring is not a member, so the push and the separator step are skipped.
      continue;
    }
    else
      error("expected '%s'", "IDENTIFIER");
    // Stored only after the value is complete. Pushing earlier would put the entry under those of
    // a nested body and break the copy at the end.
    memberScratch.push_back({key, value, flags});
    // The separator is optional and one is skipped per member: ';' in classes, ',' in tables.
    if (token == separator)
      advance();
  }
  node->members.assign(memberScratch.data() + base, SQUnsignedInteger32(memberScratch.size() - base));
  memberScratch.resize(base);
  endHere(node);
  advance();
}

// Reads a name with an optional type and an optional initializer, for plain declarations and for
// names in a pattern. A `let` outside a pattern must have an initializer; otherwise the node's
// initializer stays null.
VarDecl *Parser::parseOneVar(bool assignable, bool inPattern, SQInt32 line, SQInt32 column, bool isLet)
{
  Id *id = expectName();
  VarDecl *v = arena->make<VarDecl>(id->name, id, nullptr, assignable);
  v->setStart(line, column);
  v->copyEnd(id);
  v->isDestructured = inPattern;
  // Outside a pattern a line break may end the type, since the declaration can finish there. In a
  // pattern the closing bracket marks the end.
  if (token == ':')
    v->typeMask = parseTypeMask(inPattern ? 0 : 1);
  if (token == '=')
  {
    advance();
    v->initializer = parseExpression(EC_STATEMENT);
    v->copyEnd(v->initializer);
    // A `let` gives its name to a function without one: after `let f = @(x) x` the function is
    // called f. A leading '(' can only come from a generated name, as identifiers do not start
    // with it, so a name written in the source is kept.
    if (isLet && v->initializer->op == TO_FUNCTION)
    {
      FunctionExpr *f = static_cast<FunctionExpr *>(v->initializer);
      if (!f->name || f->name[0] == '(')
        f->name = v->name;
    }
  }
  else if (isLet && !inPattern)
    ctx->throwNodeError(id, "Binding '%s' must be initialized", id->name);
  return v;
}

// Entered on the declaring keyword; TK_LOCAL makes the names assignable. The result is a function
// or class declaration, a destructuring, a single VarDecl, or a DeclGroup when several names are
// listed. With single set, patterns and lists are errors.
Statement *Parser::parseLocalDeclaration(bool single)
{
  Depth depth(this);
  SQInt32 line = lexer.tokenStartLine, column = lexer.tokenStartColumn;
  bool assignable = token == TK_LOCAL;
  advance();
  if (token == TK_FUNCTION)
    return parseFunctionStatement(assignable, line, column, false);
  if (token == TK_CLASS)
    return parseClassDeclaration(assignable, line, column);
  if (token == '[' || token == '{')
  {
    if (single)
      error("Only single variable declaration is allowed here");
    bool array = token == '[';
    advance();
    DestructuringDecl *d = arena->make<DestructuringDecl>(arena, array ? DT_ARRAY : DT_TABLE);
    d->setStart(line, column);
    while (isName())
    {
      // Passes isLet as false, so names in a pattern need no default. The pattern as a whole must
      // still have an initializer, which the expect('=') below enforces.
      VarDecl *v = parseOneVar(assignable, true, lexer.tokenStartLine, lexer.tokenStartColumn, false);
      d->declarations.push_back(v);
      d->copyEnd(v);
      if (token == ',')
        advance();
      else if (token != TK_IDENTIFIER)
        break;
    }
    expect(array ? ']' : '}');
    expect('=');
    d->initializer = parseExpression(EC_EXPRESSION);
    d->copyEnd(d->initializer);
    return d;
  }
  // The first variable starts at the keyword, the later ones at their own names.
  VarDecl *first = parseOneVar(assignable, false, line, column, !assignable);
  if (token != ',')
    return first;
  if (single)
    error("Only single variable declaration is allowed here");
  // The group exists only if a comma follows, so `local a = 1` stays a bare VarDecl.
  DeclGroup *g = arena->make<DeclGroup>(arena);
  g->setStart(line, column);
  g->declarations.push_back(first);
  while (token == ',')
  {
    advance();
    g->declarations.push_back(parseOneVar(assignable, false, lexer.tokenStartLine, lexer.tokenStartColumn,
                                          !assignable));
  }
  g->copyEnd(g->declarations.back());
  return g;
}

// Reads the names inside a pattern, for parameters and for foreach. It stops at either kind of
// closing bracket without consuming it; the caller's expect() then checks that it matches the
// opening one.
void Parser::parseDestructuringElements(DestructuringDecl *pattern)
{
  while (token != TK_EOF && token != ']' && token != '}')
  {
    Id *id = expectName();
    VarDecl *v = arena->make<VarDecl>(id->name, id, nullptr, false);
    v->isDestructured = true;
    v->copyStart(id);
    v->copyEnd(id);
    if (token == ':')
      v->typeMask = parseTypeMask(0);
    if (token == '=')
    {
      advance();
      v->initializer = parseExpression(EC_STATEMENT);
      v->copyEnd(v->initializer);
    }
    pattern->declarations.push_back(v);
    // The end of the pattern moves along with the last element read.
    pattern->copyEnd(v);
    if (token == ',')
      advance();
    else if (token != TK_IDENTIFIER)
      break;
  }
}

// Handles `const name = value` and `const function name() {}`. The function form is wrapped as an
// inline constant and returns early, so it needs no terminator after its body.
Statement *Parser::parseConst(bool global, SQInt32 line, SQInt32 column)
{
  Depth depth(this);
  advance();
  if (token == TK_FUNCTION)
  {
    advance();
    SQInt32 attrs = parseAttributes();
    Id *name = expectName();
    expect('(');
    FunctionExpr *f = parseFunction(line, column, name, false, false);
    f->isPure = attrs & 1;
    f->isNodiscard = attrs & 2;
    Expr *inl = makeUnExpr(TO_INLINE_CONST, line, column, f);
    ConstDecl *c = arena->make<ConstDecl>(name->name, inl, global);
    c->setStart(line, column);
    c->copyEnd(f);
    return c;
  }
  if (!isName())
    error("expected '%s'", "IDENTIFIER");
  Id *name = expectName();
  expect('=');
  Expr *value = parseExpression(EC_EXPRESSION);
  ConstDecl *c = arena->make<ConstDecl>(name->name, value, global);
  c->setStart(line, column);
  c->copyEnd(value);
  // The value has to be followed by a semicolon, a line break, a closing brace, the end of input
  // or a directive; two statements on one line without a semicolon are refused.
  if (token == ';')
    advance();
  else if (!(lexer.prevToken == '\n' || token == '}' || token == TK_EOF || token == TK_DIRECTIVE))
    error("end of statement expected (; or lf)");
  return c;
}

// Enum values are single literals, not expressions: a string, number, null or boolean, or a number
// with a minus in front.
Expr *Parser::parseEnumValue()
{
  Depth depth(this);
  SQInt32 line = lexer.tokenStartLine, column = lexer.tokenStartColumn;
  LiteralExpr *lit = nullptr;
  if (token == '-')
  {
    advance();
    // Negates in unsigned arithmetic, where wrapping is defined; a signed minus would overflow on
    // the smallest SQInteger. For 5, zero minus 5 wraps to the value that converts back to -5.
    if (token == TK_INTEGER)
      lit = arena->make<LiteralExpr>(SQInteger(0ull - SQUnsignedInteger(lexer.intValue)));
    else if (token == TK_FLOAT)
      lit = arena->make<LiteralExpr>(-lexer.floatValue);
    else
      error("scalar expected : integer, float");
    // The literal covers two tokens here, from the minus to the number, so its start is the
    // position saved before the minus was passed.
    lit->setStart(line, column);
    endHere(lit);
  }
  else
  {
    switch (token)
    {
      case TK_STRING_LITERAL:
        lit = arena->make<LiteralExpr>(texts.keep(lexer.stringValue, lexer.stringLength()), lexer.stringLength());
        break;
      case TK_INTEGER: lit = arena->make<LiteralExpr>(lexer.intValue); break;
      case TK_FLOAT: lit = arena->make<LiteralExpr>(lexer.floatValue); break;
      case TK_NULL: lit = arena->make<LiteralExpr>(); break;
      case TK_TRUE:
      case TK_FALSE: lit = arena->make<LiteralExpr>(token == TK_TRUE); break;
      default: error("scalar expected : integer, float, or string");
    }
    atToken(lit);
  }
  advance();
  return lit;
}

Statement *Parser::parseEnum(bool global, SQInt32 line, SQInt32 column)
{
  Depth depth(this);
  advance();
  if (token != TK_IDENTIFIER)
    error("expected '%s'", "IDENTIFIER");
  EnumDecl *e = arena->make<EnumDecl>(arena, texts.keep(lexer.stringValue), global);
  e->setStart(line, column);
  advance();
  egyptianCheck();
  expect('{');
  // Counts only the constants without a value. `{A, B = 10, C}` gives A 0, B 10 and C 1, as B
  // leaves the counter alone.
  SQInteger counter = 0;
  while (token != '}')
  {
    if (token != TK_IDENTIFIER)
      error("expected '%s'", "IDENTIFIER");
    // Made before it is known whether a value follows, because it takes the position of the name,
    // which is passed next. An explicit value leaves it unused.
    LiteralExpr *implicit = atToken(arena->make<LiteralExpr>(SQInteger(0)));
    const char *name = texts.keep(lexer.stringValue);
    advance();
    for (SQUnsignedInteger32 i = 0; i < e->constants.size(); i++)
      if (strcmp(e->constants[i].name, name) == 0)
        error("duplicate key '%s'", name);
    Expr *value;
    if (token == '=')
    {
      advance();
      value = parseEnumValue();
    }
    else
    {
      implicit->value.i = counter++;
      value = implicit;
    }
    e->constants.push_back({name, value});
    if (token == ',')
      advance();
  }
  endHere(e);
  advance();
  return e;
}

// Reads one or two loop names, or a pattern in place of the value. A pattern is rewritten: the
// loop variable becomes a hidden name, and a block around the body first unpacks that name and
// then runs the body, so the unpacking happens on each pass.
Statement *Parser::parseForeach()
{
  Depth depth(this);
  SQInt32 line = lexer.tokenStartLine, column = lexer.tokenStartColumn;
  advance();
  expect('(');
  Id *first = nullptr, *second = nullptr;
  DestructuringDecl *pattern = nullptr;
  Id *hidden = nullptr;
  auto readPattern = [&]() {
    bool array = token == '[';
    char name[32];
    // The counter belongs to the parser and not to the loop, so nested loops with patterns get
    // different names, such as `@FE_VAL0` and `@FE_VAL1`.
    snprintf(name, sizeof name, "@FE_VAL%u", unsigned(hiddenNameCounter++));
    hidden = makeId(name);
    pattern = atToken(arena->make<DestructuringDecl>(arena, array ? DT_ARRAY : DT_TABLE));
    pattern->initializer = hidden;
    advance();
    parseDestructuringElements(pattern);
    expect(array ? ']' : '}');
    pattern->copyEnd(hidden);
    return hidden;
  };
  // A pattern in first place is the value. No comma is looked for after it, so it cannot be
  // followed by a second name.
  if (token == '[' || token == '{')
    first = readPattern();
  else
  {
    first = expectName();
    if (token == ',')
    {
      advance();
      if (token == '[' || token == '{')
        second = readPattern();
      else
      {
        second = expectName();
        if (strcmp(first->name, second->name) == 0)
          ctx->throwNodeError(second, "foreach() key and value names are the same: '%s'", second->name);
      }
    }
  }
  if (token != TK_IN)
    error("expected '%s'", "in");
  advance();
  Expr *container = parseExpression(EC_EXPRESSION);
  expect(')');
  egyptianCheck();
  Block *body = parseBranchBody().block;
  checkSameLine("foreach loop body");
  // Warns if the next token is on another line than the end of the body but further right than
  // `foreach`. Indented like that, it looks like part of the loop although it is not.
  if (token != TK_EOF && token != '}' && body->lineEnd != lexer.tokenStartLine && column < lexer.tokenStartColumn)
    warn(DI_SUSPICIOUS_FORMATTING);
  if (pattern)
  {
    Block *wrapped = arena->make<Block>(arena);
    wrapped->copyStart(body);
    wrapped->copyEnd(body);
    // The order matters: the pattern declares the names that the body uses.
    wrapped->statements.push_back(pattern);
    wrapped->statements.push_back(body);
    body = wrapped;
  }
  auto makeVar = [&](Id *id) {
    VarDecl *v = arena->make<VarDecl>(id->name, id, nullptr, false);
    v->copyStart(id);
    v->copyEnd(id);
    return v;
  };
  // A single name is the value and the index stays null; with two names the first is the index.
  VarDecl *index = second ? makeVar(first) : nullptr;
  VarDecl *value = makeVar(second ? second : first);
  ForeachStatement *s = arena->make<ForeachStatement>(index, value, container, body);
  s->setStart(line, column);
  s->copyEnd(body);
  return s;
}

// Needs at least one catch clause. `catch (T e)` names a type and a variable, `catch (e)` takes
// whatever is left and so has to come last.
Statement *Parser::parseTry()
{
  Depth depth(this);
  SQInt32 line = lexer.tokenStartLine, column = lexer.tokenStartColumn;
  advance();
  egyptianCheck();
  Statement *body = parseStatement();
  if (token != TK_CATCH)
    error("expected '%s'", "catch");
  TryStatement *t = arena->make<TryStatement>(arena, body);
  t->setStart(line, column);
  bool catch_all = false;
  while (token == TK_CATCH)
  {
    advance();
    if (catch_all)
      error("a catch-all clause '(e)' must be the last catch");
    expect('(');
    Id *a = expectName();
    Id *type = nullptr, *var = a;
    // Only a second identifier shows that the first was a type; until then the first name is taken
    // as the variable.
    if (token == TK_IDENTIFIER)
    {
      type = a;
      var = makeId(lexer.stringValue);
      advance();
    }
    else
      catch_all = true;
    expect(')');
    // Types are compared by name. A catch-all has a null type and is skipped in the comparison.
    if (type)
      for (SQUnsignedInteger32 i = 0; i < t->catches.size(); i++)
        if (t->catches[i].type && strcmp(t->catches[i].type->name, type->name) == 0)
          error("duplicate catch type '%s'", type->name);
    egyptianCheck();
    Statement *handler = parseStatement();
    t->catches.push_back({type, var, handler});
  }
  endHere(t);
  return t;
}

} // namespace SQCompilation
