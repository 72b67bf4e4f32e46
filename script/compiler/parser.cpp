// Statements, directives, imports and docstrings of the parser; the
// expression and declaration halves are in parserExpr.cpp and parserDecl.cpp.
#include <nuvel/compiler/parser.h>
#include "parserInternal.h"

#include <nuvel/sharedState.h>

#include <cstdio>
#include <cstring>

namespace SQCompilation
{

namespace
{
// One directive name with the flag bits it turns on and off. parseDirective ORs in set first and
// then masks out clear, so a bit present in both would end up cleared.
struct DirectiveRow
{
  const char *name;
  SQUnsignedInteger32 set, clear;
};

// Looked up by exact, case-sensitive name. "strict" sets 0x5, which is the 0x1 of
// "forbid-root-table" plus the 0x4 of "forbid-delete-operator". The polarity differs between
// pairs: for auto-freeze and compiler-internals the "allow" row sets the bit and the "forbid" row
// clears it.
const DirectiveRow g_directives[] = {
  {"strict", 0x5, 0},
  {"relaxed", 0, 0x5},
  {"forbid-root-table", 0x1, 0},
  {"allow-root-table", 0, 0x1},
  {"disable-optimizer", 0x200, 0},
  {"enable-optimizer", 0, 0x200},
  {"forbid-delete-operator", 0x4, 0},
  {"allow-delete-operator", 0, 0x4},
  {"forbid-clone-operator", 0x8, 0},
  {"allow-clone-operator", 0, 0x8},
  {"forbid-switch-statement", 0x10, 0},
  {"allow-switch-statement", 0, 0x10},
  {"forbid-implicit-type-methods", 0x800, 0},
  {"allow-implicit-type-methods", 0, 0x800},
  {"forbid-auto-freeze", 0, 0x1000},
  {"allow-auto-freeze", 0x1000, 0},
  {"forbid-compiler-internals", 0, 0x2000},
  {"allow-compiler-internals", 0x2000, 0},
};

// Digits of a position directive; saturates instead of overflowing.
SQInt32 read_position_number(const char *&p)
{
  long long v = 0;
  while (*p >= '0' && *p <= '9')
  {
    v = v * 10 + (*p - '0');
    // Clamping on each round keeps v small enough that the next v * 10 + 9 fits in 64 bits,
    // however many digits follow.
    if (v > 2147483647LL)
      v = 2147483647LL;
    p++;
  }
  return SQInt32(v);
}
} // namespace

// Language flags start from the shared defaults, which a "default:" directive in an earlier parse
// may have changed. Without a separate text_arena, copied text goes into the node arena. Members
// initialise in declaration order, so textArena must be declared before texts.
Parser::Parser(SQVM *, SQSharedState *shared, const char *source_text, size_t size, const char *source_name,
               Arena *a, CompileContext *context, Comments *comments, Arena *text_arena)
  : langFeatures(shared->defaultLangFeatures), arena(a), textArena(text_arena ? text_arena : a), ctx(context),
    ss(shared), texts(textArena, shared->stringSeed), docstringSlots(context->arena),
    sourceName(source_name), text(source_text), textSize(size), lexer(shared, context, comments)
{
  // The bottom slot belongs to the whole program, so a docstring outside any inner slot lands in
  // programDocstring.
  docstringSlots.push_back(&programDocstring);
  // The lexer keeps a pointer to a member of this parser, so the parser must stay at the same
  // address while the lexer is in use.
  lexer.names = &texts;
}

void Parser::applyPositionDirective()
{
  const char *p = lexer.stringValue + 4;
  if (!(*p >= '0' && *p <= '9'))
    error("expected line number after #pos:");
  SQInt32 line = read_position_number(p);
  if (*p != ':')
    error("expected ':'");
  p++;
  if (!(*p >= '0' && *p <= '9'))
    error("expected column number after #pos:<line>:");
  SQInt32 column = read_position_number(p);
  lexer.currentLine = line;
  lexer.currentColumn = column;
}

void Parser::advanceSlow()
{
  // Runs before the token is examined further, so warnings on lines already passed are reported
  // while parsing goes on.
  if (!pendingWarnings.empty())
    flushWarnings(false);
  // A loop, because several position directives may follow each other; none of them reaches
  // parseStatement as a token.
  while (token == TK_DIRECTIVE && strncmp(lexer.stringValue, "pos:", 4) == 0)
  {
    bool line_break = lexer.prevToken == '\n';
    applyPositionDirective();
    token = lexer.lex();
    // Lexing past the directive replaces prevToken. Restoring the line break lets endOfStatement
    // and checkSameLine still see that the next token began on a new line.
    if (line_break)
      lexer.prevToken = '\n';
  }
  bool switch_word = token == TK_SWITCH || token == TK_CASE || token == TK_DEFAULT;
  // A forbidden keyword becomes a plain identifier, so scripts can use it as a name. For switch
  // this covers case and default too, which then no longer end a block in readBlockStatements.
  if ((switch_word && (langFeatures & LF_FORBID_SWITCH)) || (token == TK_CLONE && (langFeatures & LF_FORBID_CLONE)))
  {
    // Must precede the change of token, since the keyword's spelling is looked up by its old kind.
    lexer.stringValue = lexer.tokenText(token);
    token = TK_IDENTIFIER;
  }
}

// Columns covered by the current token: one from column 4 to 9 gives 5. A token that spans lines
// has no meaningful column difference, so it counts as 1, as does any result below 2.
SQInt32 Parser::tokenWidth() const
{
  SQInt32 w = lexer.currentColumn - lexer.tokenStartColumn;
  return lexer.currentLine == lexer.tokenStartLine && w >= 2 ? w : 1;
}

// Reports at the start of the current token and leaves by exception, which parseProgram catches.
// Callers depend on it not returning: parseDirective, for example, dereferences row right after
// its null check.
void Parser::error(const char *format, ...)
{
  va_list args;
  va_start(args, format);
  ctx->throwError(lexer.tokenStartLine, lexer.tokenStartColumn, tokenWidth(), format, args);
}

void Parser::warn(SQInt32 id, const char *arg1, const char *arg2)
{
  warnAt(id, lexer.tokenStartLine, lexer.tokenStartColumn, tokenWidth(), arg1, arg2);
}

// Only queues the warning; flushWarnings reports it later. Use this form directly when the
// position to report is no longer the current token, as parseIf does for a misplaced else.
void Parser::warnAt(SQInt32 id, SQInt32 line, SQInt32 column, SQInt32 width, const char *arg1, const char *arg2)
{
  pendingWarnings.push_back({id, line, column, width, arg1, arg2});
}

void Parser::flushWarnings(bool all)
{
  size_t done = 0;
  for (; done < pendingWarnings.size(); done++)
  {
    const PendingWarning &w = pendingWarnings[done];
    if (!all && w.line >= lexer.tokenStartLine && !lexer.reachedEnd)
      break;
    ctx->reportDiagnosticAt(w.id, w.line, w.column, w.width, w.arg1, w.arg2);
  }
  pendingWarnings.erase(pendingWarnings.begin(), pendingWarnings.begin() + done);
}

const char *Parser::tokenDisplay(SQInteger kind)
{
  switch (kind)
  {
    case TK_IDENTIFIER: return "IDENTIFIER";
    case TK_STRING_LITERAL: return "STRING_LITERAL";
    case TK_INTEGER: return "INTEGER";
    case TK_FLOAT: return "FLOAT";
    default: break;
  }
  // Kinds from 1 to 255 are the character itself. The text is copied into the arena because the
  // local buffer dies on return.
  if (kind > 0 && kind < 256)
  {
    char one[2] = {char(kind), 0};
    return textArena->copyString(one);
  }
  const char *t = lexer.tokenText(kind);
  return t ? t : "?";
}

// Throws on a mismatch, otherwise consumes the token. The constructor keyword also passes where an
// identifier is wanted, so it can serve as a name.
void Parser::expect(SQInteger kind)
{
  if (token != kind && !(kind == TK_IDENTIFIER && token == TK_CONSTRUCTOR))
    error("expected '%s'", tokenDisplay(kind));
  advance();
}

const char *Parser::nameText()
{
  return token == TK_CONSTRUCTOR ? "constructor" : lexer.stringValue;
}

// Tests for words such as import, from and as, which the lexer delivers as ordinary identifiers
// and which therefore remain usable as names elsewhere.
bool Parser::identIs(const char *word) const
{
  return token == TK_IDENTIFIER && strcmp(lexer.stringValue, word) == 0;
}

// Takes its position from the current token, so call it before advance(), as expectName does.
Id *Parser::makeId(const char *name)
{
  return atToken(arena->make<Id>(texts.keep(name)));
}

LiteralExpr *Parser::makeStringLiteral(const char *s)
{
  return atToken(arena->make<LiteralExpr>(texts.keep(s)));
}

Id *Parser::expectName()
{
  if (!isName())
    error("expected '%s'", "IDENTIFIER");
  Id *id = makeId(nameText());
  advance();
  return id;
}

void Parser::egyptianCheck()
{
  if (token == '{' && (lexer.tokenFlags & TF_PREP_EOL))
    warn(DI_EGYPTIAN_BRACES);
}

// Decides whether a return or yield has a value: a line break, a closing token or a directive
// after the keyword means it has none. Nothing is consumed.
bool Parser::atStatementEnd() const
{
  return (lexer.tokenFlags & TF_PREP_EOL) || lexer.prevToken == '\n' || token == ';' || token == '}' ||
         token == TK_EOF || token == TK_DIRECTIVE;
}

// Returns the root block, or null after a compile error. Warnings still queued at that point are
// dropped, while those flushed earlier have already been reported.
Block *Parser::parseProgram()
{
  try
  {
    lexer.init(text, textSize);
    advance();
    Block *root = arena->make<Block>(arena, true);
    root->setStart(lexer.tokenStartLine, lexer.tokenStartColumn);
    readBlockStatements(root);
    // Both flags are collected while statements are parsed, so they can be copied to the root only
    // after readBlockStatements returns.
    root->exprBlocksBelow = codeBlockParsed;
    root->importsBelow = importParsed;
    root->setEnd(lexer.currentLine, lexer.currentColumn);
    flushWarnings(true);
    return root;
  }
  catch (CompilerError &)
  {
    pendingWarnings.clear();
    return nullptr;
  }
}

// A statement that ended in ';' or '}' needs nothing more. Otherwise a ';' is consumed, while a
// line break, a '}', the end of the text or a directive ends the statement and is left for the
// caller.
void Parser::endOfStatement()
{
  if (lexer.prevToken == ';' || lexer.prevToken == '}')
    return;
  if (token == ';')
  {
    advance();
    return;
  }
  if (lexer.prevToken == '\n' || token == '}' || token == TK_EOF || token == TK_DIRECTIVE)
    return;
  error("end of statement expected (; or lf)");
}

// Parses one statement and leaves its terminator to the caller, which must call endOfStatement.
// The start position is taken before any keyword is consumed, so a node for "async function" or
// "global enum" can begin at its first word.
Statement *Parser::parseStatement()
{
  Depth depth(this);
  SQInt32 line = lexer.tokenStartLine, column = lexer.tokenStartColumn;
  Statement *result = nullptr;
  // Imports are accepted only while nothing but directives and other imports has been parsed. Any
  // other statement, even a lone ';' or a docstring, closes that window.
  bool keepsImports = false;
  switch (token)
  {
    case ';':
      result = atToken(arena->make<EmptyStatement>());
      advance();
      break;
    case '{':
    {
      // A directive inside the braces changes langFeatures; restoring the saved value stops the
      // change from outliving the block.
      SQUnsignedInteger saved = langFeatures;
      result = parseBracedBlock();
      langFeatures = saved;
      break;
    }
    case TK_IF: result = parseIf(); break;
    case TK_WHILE: result = parseWhile(); break;
    case TK_DO: result = parseDoWhile(); break;
    case TK_FOR: result = parseFor(); break;
    case TK_FOREACH: result = parseForeach(); break;
    case TK_SWITCH: result = parseSwitch(); break;
    case TK_LOCAL:
    case TK_LET: result = parseLocalDeclaration(false); break;
    case TK_FUNCTION: result = parseFunctionStatement(false, line, column, false); break;
    case TK_ASYNC:
      advance();
      if (token != TK_FUNCTION)
        error("expected function");
      result = parseFunctionStatement(false, line, column, true);
      break;
    case TK_CLASS: result = parseClassDeclaration(false, line, column); break;
    case TK_ENUM: result = parseEnum(false, line, column); break;
    case TK_CONST: result = parseConst(false, line, column); break;
    case TK_GLOBAL:
      advance();
      if (token == TK_ENUM)
        result = parseEnum(true, line, column);
      else if (token == TK_CONST)
        result = parseConst(true, line, column);
      else
        error("global can be applied to const and enum only");
      break;
    case TK_RETURN:
    case TK_YIELD:
    {
      bool is_return = token == TK_RETURN;
      // Taken before advance(), while the lexer still stands at the end of the keyword, so a
      // return without a value ends there and not at the next token.
      SQInt32 end_line = lexer.currentLine, end_column = lexer.currentColumn;
      advance();
      Expr *value = nullptr;
      if (!atStatementEnd())
        value = parseExpression(EC_EXPRESSION);
      if (is_return)
        result = arena->make<ReturnStatement>(value);
      else
        result = arena->make<YieldStatement>(value);
      result->setStart(line, column);
      if (value)
        result->copyEnd(value);
      else
        result->setEnd(end_line, end_column);
      break;
    }
    case TK_THROW:
    {
      advance();
      Expr *value = parseExpression(EC_EXPRESSION);
      result = arena->make<ThrowStatement>(value);
      result->setStart(line, column);
      result->copyEnd(value);
      break;
    }
    case TK_BREAK:
    case TK_CONTINUE:
      if (token == TK_BREAK)
        result = atToken(arena->make<BreakStatement>());
      else
        result = atToken(arena->make<ContinueStatement>());
      advance();
      break;
    case TK_TRY: result = parseTry(); break;
    case TK_DIRECTIVE:
      result = parseDirective();
      keepsImports = true;
      break;
    case TK_DOCSTRING:
      result = atToken(arena->make<EmptyStatement>());
      storeDocstring();
      break;
    default:
      // Once imports are no longer allowed, these words fall through and are parsed as ordinary
      // names in an expression.
      if (importsAllowed && (identIs("import") || identIs("from")))
      {
        result = parseImport();
        keepsImports = true;
        break;
      }
      if (token == TK_EOF)
        error("expected 'expression'");
      {
        Expr *e = parseExpression(EC_STATEMENT);
        result = arena->make<ExprStatement>(e);
        result->copyStart(e);
        result->copyEnd(e);
      }
      break;
  }
  if (!keepsImports)
    importsAllowed = false;
  return result;
}

Block *Parser::parseBracedBlock()
{
  SQInt32 line = lexer.tokenStartLine, column = lexer.tokenStartColumn;
  advance();
  Block *block = parseBlockBody(line, column);
  block->setEnd(lexer.currentLine, lexer.currentColumn);
  if (token != '}')
    error("expected '}'");
  advance();
  return block;
}

// Shared by braced blocks and switch cases. The opening token must already be consumed, and the
// token that ends the body is left for the caller to check.
Block *Parser::parseBlockBody(SQInt32 line, SQInt32 column)
{
  Depth depth(this);
  Block *block = arena->make<Block>(arena);
  block->setStart(line, column);
  readBlockStatements(block);
  block->setEnd(lexer.currentLine, lexer.currentColumn);
  return block;
}

void Parser::readBlockStatements(Block *block)
{
  // With a sink, each top-level statement is handed over as soon as its terminator has been
  // accepted, and the root's own statement list is not filled here.
  if (block->isRoot && rootSink)
  {
    rootSink->begin(block);
    while (token != TK_EOF)
    {
      Statement *s = parseStatement();
      endOfStatement();
      rootSink->take(s);
    }
    return;
  }
  // All nested blocks share statementScratch as a stack. If an outer block has read three
  // statements when an inner one starts, the inner base is 3; it copies out the entries from index
  // 3 and shrinks the vector back to 3, leaving the outer entries intact.
  const size_t base = statementScratch.size();
  // Each node takes at least a Node's bytes of the arena, and a statement's
  // nodes are made while it is read: fewer bytes than the small statement's
  // nodes would take means fewer nodes.
  size_t largest = 0;
  // The file's block ends at the end of the text; a braced one (or a case's)
  // at its closing token, where a missing brace is reported.
  while (block->isRoot ? token != TK_EOF : token != '}' && token != TK_CASE && token != TK_DEFAULT)
  {
    const Arena::Mark before = arena->mark();
    statementScratch.push_back(parseStatement());
    endOfStatement();
    if (block->isRoot)
      largest = std::max(largest, arena->bytesSince(before));
  }
  if (block->isRoot)
    block->smallStatements = largest < size_t(PARSER_SMALL_STATEMENT_NODES) * sizeof(Node);
  block->statements.assign(statementScratch.data() + base, SQUnsignedInteger32(statementScratch.size() - base));
  statementScratch.resize(base);
}

// Gives if, else and loop bodies a uniform Block. A single statement is wrapped in one and its
// terminator consumed here; a braced body needs no terminator. The braced flag lets parseIf judge
// where the else is placed.
Parser::BranchBody Parser::parseBranchBody()
{
  Depth depth(this);
  if (token == '{')
    return {parseBracedBlock(), true};
  Statement *s = parseStatement();
  Block *block = arena->make<Block>(arena);
  block->statements.push_back(s);
  block->copyStart(s);
  block->copyEnd(s);
  endOfStatement();
  return {block, false};
}

// Call it right after a body: it warns when more code follows on the same line, as g() does in
// "while (x) f(); g()".
void Parser::checkSameLine(const char *what)
{
  if (!(lexer.prevToken == '\n') && token != ';' && token != '}' && token != TK_EOF && token != TK_DIRECTIVE)
    warn(DI_STATEMENT_ON_SAME_LINE, what);
}

Statement *Parser::parseIf()
{
  Depth depth(this);
  SQInt32 line = lexer.tokenStartLine, column = lexer.tokenStartColumn;
  // Read before advance() overwrites prevToken; true when this if directly follows an else.
  bool else_if = lexer.prevToken == TK_ELSE;
  advance();
  expect('(');
  Statement *decl = nullptr;
  Expr *condition;
  if (token == TK_LOCAL || token == TK_LET)
  {
    decl = parseLocalDeclaration(true);
    VarDecl *var = static_cast<VarDecl *>(decl);
    // The condition tests one variable's value, so a destructuring declaration or one without an
    // initializer is rejected. The op test comes first because var may be used only when decl
    // really is a VarDecl.
    if (decl->op != TO_VAR || !var->initializer)
      error("Initialization required");
    if (token == ';')
    {
      advance();
      condition = parseExpression(EC_IF);
    }
    else
    {
      // With no ';' the variable itself is the condition: "if (local x = f())" tests x through a
      // new Id placed at the declared name.
      Id *id = arena->make<Id>(var->name);
      id->copyStart(var->nameId);
      id->copyEnd(var->nameId);
      condition = id;
    }
  }
  else
    condition = parseExpression(EC_IF);
  expect(')');
  egyptianCheck();
  BranchBody then_branch = parseBranchBody();
  Block *last = then_branch.block;
  Block *else_branch = nullptr;
  if (token == TK_ELSE)
  {
    SQInt32 else_line = lexer.tokenStartLine, else_column = lexer.tokenStartColumn;
    bool misplaced = !then_branch.braced && else_line != line && else_column != column;
    bool may_warn = misplaced;
    SQInt32 saved_line = lexer.tokenStartLine, saved_column = lexer.tokenStartColumn;
    advance();
    // In an "else if" chain the inner if sits to the right of the else that continues the chain,
    // so the column test would misfire there and is skipped.
    if (token == '{' || else_if)
      egyptianCheck();
    else if (may_warn)
      warnAt(DI_SUSPICIOUS_FORMATTING, saved_line, saved_column, 4, nullptr, nullptr);
    else_branch = parseBranchBody().block;
    last = else_branch;
    checkSameLine("else");
  }
  else
    checkSameLine("then");
  if (token != TK_EOF && token != ')' && token != ',' && token != ']' && token != '}')
  {
    // Catches a following statement that looks like part of the body: it starts on a later line
    // but is indented deeper than the if, say column 4 against column 2.
    if (last->lineEnd != lexer.tokenStartLine && column < lexer.tokenStartColumn)
      warn(DI_SUSPICIOUS_FORMATTING);
  }
  IfStatement *s = arena->make<IfStatement>(condition, then_branch.block, else_branch);
  s->setStart(line, column);
  s->copyEnd(last);
  if (!decl)
    return s;
  // The declaration and the if share an enclosing block, so the variable is declared just before
  // the if and both are returned as one statement.
  Block *block = arena->make<Block>(arena);
  block->setStart(line, column);
  block->statements.push_back(decl);
  block->statements.push_back(s);
  block->copyEnd(s);
  return block;
}

Statement *Parser::parseWhile()
{
  Depth depth(this);
  SQInt32 line = lexer.tokenStartLine, column = lexer.tokenStartColumn;
  advance();
  expect('(');
  Expr *condition = parseExpression(EC_LOOP_CONDITION);
  expect(')');
  egyptianCheck();
  Block *body = parseBranchBody().block;
  checkSameLine("while loop body");
  if (token != TK_EOF && token != '}' && body->lineEnd != lexer.tokenStartLine && column < lexer.tokenStartColumn)
    warn(DI_SUSPICIOUS_FORMATTING);
  WhileStatement *s = arena->make<WhileStatement>(condition, body);
  s->setStart(line, column);
  s->copyEnd(body);
  return s;
}

Statement *Parser::parseDoWhile()
{
  Depth depth(this);
  SQInt32 line = lexer.tokenStartLine, column = lexer.tokenStartColumn;
  advance();
  egyptianCheck();
  Block *body = parseBranchBody().block;
  expect(TK_WHILE);
  expect('(');
  Expr *condition = parseExpression(EC_LOOP_CONDITION);
  DoWhileStatement *s = arena->make<DoWhileStatement>(body, condition);
  s->setStart(line, column);
  // Must come before expect(')'): the lexer is now at the end of the parenthesis, and advancing
  // would move it past the following token.
  s->setEnd(lexer.currentLine, lexer.currentColumn);
  expect(')');
  return s;
}

// Each of the three header parts may be missing and is then stored as null, so "for (;;)" gives
// three nulls.
Statement *Parser::parseFor()
{
  Depth depth(this);
  SQInt32 line = lexer.tokenStartLine, column = lexer.tokenStartColumn;
  advance();
  expect('(');
  Node *init = nullptr;
  if (token != ';')
    init = token == TK_LOCAL ? static_cast<Node *>(parseLocalDeclaration(false))
                             : static_cast<Node *>(parseCommaExpression(EC_STATEMENT));
  expect(';');
  Expr *condition = token != ';' ? parseExpression(EC_LOOP_CONDITION) : nullptr;
  expect(';');
  Expr *modifier = token != ')' ? parseCommaExpression(EC_STATEMENT) : nullptr;
  expect(')');
  egyptianCheck();
  Block *body = parseBranchBody().block;
  checkSameLine("for loop body");
  if (token != TK_EOF && token != '}' && body->lineEnd != lexer.tokenStartLine && column < lexer.tokenStartColumn)
    warn(DI_SUSPICIOUS_FORMATTING);
  ForStatement *s = arena->make<ForStatement>(init, condition, modifier, body);
  s->setStart(line, column);
  s->copyEnd(body);
  return s;
}

Statement *Parser::parseSwitch()
{
  Depth depth(this);
  SQInt32 line = lexer.tokenStartLine, column = lexer.tokenStartColumn;
  advance();
  expect('(');
  Expr *value = parseExpression(EC_SWITCH);
  expect(')');
  egyptianCheck();
  expect('{');
  SwitchStatement *s = arena->make<SwitchStatement>(arena, value);
  s->setStart(line, column);
  while (token == TK_CASE)
  {
    advance();
    Expr *case_value = parseExpression(EC_EXPRESSION);
    expect(':');
    egyptianCheck();
    Block *body = parseBlockBody(lexer.currentLine, lexer.currentColumn);
    s->cases.push_back({case_value, body});
  }
  // The default branch must come last. A case after it is not picked up by the loop above and
  // fails at the final expect('}').
  if (token == TK_DEFAULT)
  {
    advance();
    expect(':');
    egyptianCheck();
    s->defaultCase = parseBlockBody(lexer.currentLine, lexer.currentColumn);
  }
  s->setEnd(lexer.currentLine, lexer.currentColumn);
  expect('}');
  return s;
}

Statement *Parser::parseDirective()
{
  const char *name = lexer.stringValue;
  bool to_default = false;
  // The prefix is removed before the lookup, so each name in the table also works in its
  // "default:" form.
  if (strncmp(name, "default:", 8) == 0)
  {
    name += 8;
    to_default = true;
  }
  const DirectiveRow *row = nullptr;
  for (const DirectiveRow &r : g_directives)
    if (strcmp(r.name, name) == 0)
    {
      row = &r;
      break;
    }
  if (!row)
    error("unsupported directive '%s'", name);
  DirectiveStmt *d = endHere(atToken(arena->make<DirectiveStmt>()));
  d->setFlags = row->set;
  d->clearFlags = row->clear;
  d->applyToDefault = to_default;
  // "relaxed" turns 0x205 into 0x200. The clear mask is widened before it is inverted; inverting
  // it as 32 bits would wipe the upper bits of a wider flag word.
  langFeatures = (langFeatures | row->set) & ~SQUnsignedInteger(row->clear);
  // Parsers built later from the same shared state copy this value in their constructor.
  if (to_default)
    ss->defaultLangFeatures = (ss->defaultLangFeatures | row->set) & ~SQUnsignedInteger(row->clear);
  // Comes after the flag update because advancing may turn the next token into an identifier, and
  // that choice has to use the new flags.
  advance();
  return d;
}

// Handles two forms: a module with an optional alias, and a module with a list of names. Text is
// copied out of the lexer before each advance() moves on to another token.
Statement *Parser::parseImport()
{
  ImportStmt *s = atToken(arena->make<ImportStmt>(arena));
  importParsed = true;
  if (identIs("import"))
  {
    advance();
    if (token != TK_STRING_LITERAL)
      error("expected 'module name string'");
    s->moduleName = textArena->copyString(lexer.stringValue);
    // The alias column falls back to the module name's column and is replaced only if "as"
    // follows.
    s->moduleNameColumn = s->moduleAliasColumn = lexer.tokenStartColumn;
    advance();
    if (identIs("as"))
    {
      advance();
      if (token != TK_IDENTIFIER)
        error("expected 'identifier'");
      s->moduleAlias = textArena->copyString(lexer.stringValue);
      s->moduleAliasColumn = lexer.tokenStartColumn;
      advance();
    }
  }
  else
  {
    advance();
    if (token != TK_STRING_LITERAL)
      error("expected 'module name'");
    s->moduleName = textArena->copyString(lexer.stringValue);
    advance();
    if (!identIs("import"))
      error("expected 'import'");
    advance();
    s->moduleNameColumn = s->moduleAliasColumn = lexer.tokenStartColumn;
    // "from "m" import a as b, c" yields a with alias b, then c with a null alias. A name is
    // required after every comma, so a trailing one is an error. A '*' may appear in the list but
    // cannot be renamed.
    for (;;)
    {
      bool star = token == '*';
      if (!star && token != TK_IDENTIFIER)
        error("expected 'identifier or *'");
      ImportedName item = {star ? "*" : textArena->copyString(lexer.stringValue), nullptr, lexer.tokenStartLine,
                           lexer.tokenStartColumn};
      advance();
      if (identIs("as"))
      {
        advance();
        if (token != TK_IDENTIFIER)
          error("expected 'identifier'");
        if (star)
          error("cannot rename *");
        item.alias = textArena->copyString(lexer.stringValue);
        advance();
      }
      s->names.push_back(item);
      if (token != ',')
        break;
      advance();
    }
  }
  s->setEnd(lexer.tokenStartLine, lexer.tokenStartColumn);
  return s;
}

// Fills the innermost open slot and consumes the token. A slot accepts one docstring; a second one
// for the same slot is an error.
void Parser::storeDocstring()
{
  const char **slot = docstringSlots.back();
  if (*slot)
    error("multiple docstrings in a single block");
  *slot = textArena->copyString(lexer.stringValue, lexer.stringLength());
  advance();
}

} // namespace SQCompilation
