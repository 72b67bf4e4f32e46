#pragma once
// The recursive-descent parser: source text to the syntax tree of ast.h,
// with the language-feature directives, imports, docstrings and the
// formatting warnings. One parser per source text; the tree lives in the
// arena given at construction.
#include <nuvel/compiler/ast.h>
#include <nuvel/compiler/lexer.h>
#include <nuvel/compiler/textPool.h>

#include <vector>

namespace SQCompilation
{

enum LanguageFeature : SQUnsignedInteger
{
  LF_FORBID_ROOT_TABLE = 0x1,
  LF_FORBID_DELETE = 0x4,
  LF_FORBID_CLONE = 0x8,
  LF_FORBID_SWITCH = 0x10,
  LF_DISABLE_OPTIMIZER = 0x200,
  LF_FORBID_IMPLICIT_TYPE_METHODS = 0x800,
  LF_ALLOW_AUTO_FREEZE = 0x1000,
  LF_ALLOW_COMPILER_INTERNALS = 0x2000,
};

enum ExprContext : SQInt32
{
  EC_STATEMENT = 0,
  EC_IF = 1,
  EC_SWITCH = 2,
  EC_LOOP_CONDITION = 3,
  EC_FUNCTION_ARGUMENT = 4,
  EC_EXPRESSION = 5,
  EC_ARRAY_ELEMENT = 6,
};

// The deepest nesting of counted parse steps before a tree is refused; it
// also bounds the recursion of every later walk over the tree.
constexpr SQUnsignedInteger32 PARSER_MAX_NESTING = 501;
// A statement of the file made of fewer nodes than this (counted from the
// arena bytes its parse took) is less deep than that too.
constexpr SQUnsignedInteger32 PARSER_SMALL_STATEMENT_NODES = 1024;

// Takes the file's statements one at a time as they are read, instead of
// the root block's list: begin with the root block before its first
// statement, take with each statement once its end is read. A statement
// taken is not touched by the parser again.
class RootStatementSink
{
public:
  virtual void begin(Block *root) = 0;
  virtual void take(Statement *statement) = 0;

protected:
  ~RootStatementSink() = default;
};

class Parser
{
public:
  // The VM is only passed on to the compile context's outlets; the default
  // language-feature word is the shared state's. Names, string literals and
  // every other text of the tree go to text_arena (the node arena when
  // null): a caller that hands back statements' nodes keeps their texts,
  // which later statements share. The name made for an anonymous function
  // is no shared text: it lives with its node in the node arena.
  Parser(SQVM *vm, SQSharedState *ss, const char *text, size_t size, const char *source_name, Arena *arena,
         CompileContext *ctx, Comments *comments, Arena *text_arena = nullptr);
  Parser(const Parser &) = delete;
  Parser &operator=(const Parser &) = delete;

  // The root block, or null when an error was raised (the error is the
  // compile context's last error). Throws nothing.
  Block *parseProgram();
  // Before parseProgram: the tree's names and string literals are kept as
  // the system's interned strings (TextPool::keepStrings), held until the
  // parser is destroyed; for a tree that only the code generator reads.
  void keepTextsAsStrings() { texts.keepStrings(ss); }

  SQUnsignedInteger langFeatures;
  const char *programDocstring = nullptr;
  // When set, the root block's statements go here and its list stays empty.
  RootStatementSink *rootSink = nullptr;

private:
  struct Depth;
  struct BranchBody
  {
    Block *block;
    bool braced;
  };

  void advance();
  // advance's rest for the few tokens that need more than the lexer's
  // answer (directives, the words a flag turns into names), and for held
  // warnings.
  void advanceSlow();
  void applyPositionDirective();
  [[noreturn]] void error(const char *format, ...) __attribute__((format(printf, 2, 3)));
  void warn(SQInt32 id, const char *arg1 = nullptr, const char *arg2 = nullptr);
  void warnAt(SQInt32 id, SQInt32 line, SQInt32 column, SQInt32 width, const char *arg1, const char *arg2);
  void flushWarnings(bool all);
  SQInt32 tokenWidth() const;
  void expect(SQInteger kind);
  const char *tokenDisplay(SQInteger kind);
  bool isName() const { return token == TK_IDENTIFIER || token == TK_CONSTRUCTOR; }
  const char *nameText();
  bool identIs(const char *text) const;
  template <class T> T *atToken(T *n);
  template <class T> T *endHere(T *n);
  Id *makeId(const char *text);
  LiteralExpr *makeStringLiteral(const char *text);
  Id *expectName();
  void egyptianCheck();
  bool atStatementEnd() const;

  Statement *parseStatement();
  void endOfStatement();
  Block *parseBlockBody(SQInt32 line, SQInt32 column);
  BranchBody parseBranchBody();
  Block *parseBracedBlock();
  void checkSameLine(const char *what);
  Statement *parseIf();
  Statement *parseWhile();
  Statement *parseDoWhile();
  Statement *parseFor();
  Statement *parseSwitch();
  Statement *parseDirective();
  Statement *parseImport();
  void storeDocstring();

  Expr *parseExpression(SQInt32 context);
  Expr *parseCommaExpression(SQInt32 context);
  Expr *parseOperatorChain();
  // One of the binary levels by its number (0 null-coalescing .. 10).
  Expr *parseBinaryLevel(int level);
  Expr *firstOperand();
  Expr *parseNullCoalesce();
  Expr *parseLogicalOr();
  Expr *parseLogicalAnd();
  Expr *parseBitwiseOr();
  Expr *parseBitwiseXor();
  Expr *parseBitwiseAnd();
  Expr *parseEquality();
  Expr *parseComparison();
  Expr *parseShift();
  Expr *parseAdditive();
  Expr *parseMultiplicative();
  Expr *parseBinaryRight(NodeOp op, Expr *left, Expr *(Parser::*right)());
  Expr *makeBinary(NodeOp op, Expr *left, Expr *right);
  Expr *parsePostfix();
  Expr *parseFactor();
  Expr *parseArray();
  Expr *parseStringTemplate();
  Expr *parseCodeBlock();
  Expr *makeUnExpr(NodeOp op, SQInt32 line, SQInt32 column, Expr *arg);

  SQInt32 parseAttributes();
  FunctionExpr *parseFunction(SQInt32 line, SQInt32 column, Id *name, bool lambda, bool constructor);
  Expr *parseFunctionExpr(bool lambda);
  Statement *parseFunctionStatement(bool assignable, SQInt32 line, SQInt32 column, bool async);
  Statement *parseClassDeclaration(bool assignable, SQInt32 line, SQInt32 column);
  Expr *parseClassExpr(SQInt32 line, SQInt32 column);
  void parseMembers(TableExpr *node, SQInteger separator, bool isClass);
  SQUnsignedInteger32 parseTypeMask(int mode);
  SQUnsignedInteger32 parseTypeName();
  Statement *parseLocalDeclaration(bool single);
  VarDecl *parseOneVar(bool assignable, bool inPattern, SQInt32 line, SQInt32 column, bool isLet);
  void parseDestructuringElements(DestructuringDecl *pattern);
  Statement *parseConst(bool global, SQInt32 line, SQInt32 column);
  Statement *parseEnum(bool global, SQInt32 line, SQInt32 column);
  Expr *parseEnumValue();
  Statement *parseForeach();
  Statement *parseTry();
  Id *anonymousNameId();
  const char *anonymousBase = nullptr; // the source name's last part

  Arena *arena;
  Arena *textArena;
  CompileContext *ctx;
  SQSharedState *ss;
  // names and string literals of the tree
  TextPool texts;
  SQUnsignedInteger32 nestingDepth = 0;
  // The first operand of a binary chain, read before its levels were
  // entered; the bottom level takes it instead of reading one.
  Expr *chainOperand = nullptr;
  ArenaVector<const char **> docstringSlots;
  SQInteger token = TK_EOF;
  const char *sourceName;
  const char *text;
  size_t textSize;
  Lexer lexer;
  SQInt32 exprContext = EC_STATEMENT;
  bool importsAllowed = true;
  bool codeBlockParsed = false;
  bool importParsed = false;
  SQUnsignedInteger32 hiddenNameCounter = 0;

  // A warning waits until the lexer has passed its line, so that a
  // suppression mark in a comment later on that line is known.
  struct PendingWarning
  {
    SQInt32 id, line, column, width;
    const char *arg1, *arg2; // static texts
  };
  std::vector<PendingWarning> pendingWarnings;
  // The statements of the blocks being read, innermost last: each block
  // takes its own off the top once it is closed, at their final count.
  std::vector<Statement *> statementScratch;
  // The same for the elements of array literals and the members of table
  // and class literals: a data file's one literal of many thousand lines
  // keeps no grown-out copies or slack in the tree.
  std::vector<Expr *> elementScratch;
  std::vector<TableMember> memberScratch;
  // Reads statements up to the block's end into the block.
  void readBlockStatements(Block *block);
};

} // namespace SQCompilation
