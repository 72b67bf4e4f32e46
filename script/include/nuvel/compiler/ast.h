#pragma once
// The syntax tree: node kinds (NodeOp), node classes made in a compile
// arena, and the two walkers: Visitor (read-only double dispatch with
// default forwarding up the class tree) and Transformer (rewrites child
// pointers). Nodes have no virtual functions and no destructors that run.
#include <nuvel/compiler/arena.h>

#include <cstring>

namespace SQCompilation
{

// One byte: every node carries it, and the file's tree is the compile's
// largest allocation.
enum NodeOp : uint8_t
{
  TO_BLOCK, TO_IF, TO_WHILE, TO_DOWHILE, TO_FOR, TO_FOREACH, TO_SWITCH, TO_RETURN, TO_YIELD, TO_THROW, TO_TRY,
  TO_BREAK, TO_CONTINUE, TO_EXPR_STMT, TO_EMPTY, TO_DIRECTIVE, TO_IMPORT,
  TO_STATEMENT_MARK,
  TO_ID, TO_COMMA,
  TO_NULLC, TO_ASSIGN, TO_OROR, TO_ANDAND, TO_OR, TO_XOR, TO_AND, TO_NE, TO_EQ, TO_3CMP, TO_GE, TO_GT, TO_LE, TO_LT,
  TO_IN, TO_INSTANCEOF, TO_USHR, TO_SHR, TO_SHL, TO_MUL, TO_DIV, TO_MOD, TO_ADD, TO_SUB, TO_NEWSLOT, TO_PLUSEQ,
  TO_MINUSEQ, TO_MULEQ, TO_DIVEQ, TO_MODEQ,
  TO_NOT, TO_BNOT, TO_NEG, TO_TYPEOF, TO_STATIC_MEMO, TO_INLINE_CONST, TO_RESUME, TO_AWAIT, TO_CLONE, TO_PAREN,
  TO_CODE_BLOCK_EXPR, TO_DELETE,
  TO_LITERAL, TO_BASE, TO_ROOT_TABLE_ACCESS, TO_INC, TO_ARRAY, TO_TABLE, TO_CLASS, TO_FUNCTION, TO_GETFIELD,
  TO_SETFIELD, TO_GETSLOT, TO_SETSLOT, TO_CALL, TO_TERNARY,
  TO_EXPR_MARK,
  TO_VAR, TO_PARAM, TO_CONST, TO_DECL_GROUP, TO_DESTRUCTURE, TO_ENUM,
  TO_DECLARATION_MARK,
  TO_COUNT
};
static_assert(TO_STATEMENT_MARK == 17 && TO_NULLC == 20 && TO_NOT == 50 && TO_LITERAL == 62 && TO_EXPR_MARK == 76 &&
              TO_DECLARATION_MARK == 83);

// "BLOCK", "IF", ... for ops 0-83; null above.
const char *node_op_name(SQUnsignedInteger32 op);
// The operator's text for ops 20-52 ("-" for both NEG and SUB); null for
// IN, INSTANCEOF and everything else.
const char *operatorSymbol(SQUnsignedInteger32 op);

class Visitor;
class Transformer;

// Positions, kind and the few flags of expressions share two words: the
// tree of a whole file is what an analysis holds, and a node of 24 bytes
// instead of 32 (an identifier, a binary node of 32 instead of 40) is a
// quarter of it. Lines saturate at MAX_NODE_LINE and columns at
// MAX_NODE_COLUMN, as the lexer's own counts saturate at their type's end.
constexpr SQInt32 MAX_NODE_LINE = (SQInt32(1) << 22) - 1;
constexpr SQInt32 MAX_NODE_COLUMN = (SQInt32(1) << 25) - 1;

struct Node
{
  int64_t lineStart : 23 = 0; // lines from 1
  int64_t lineEnd : 23 = -1;  // set by the parser
  // For expressions: the code generator's remembered type mask
  // (rememberTypeMask), 0 while none is.
  uint64_t typeMemo : 18 = 0;
  int64_t columnStart : 26 = 0; // columns from 0
  int64_t columnEnd : 26 = -1;
  // An Id that is a HoistedReference.
  bool isHoistedReference : 1 = false;
  // An access (AccessExpr) or a call (CallExpr) written with '?'.
  bool isNullable : 1 = false;
  // A GetFieldExpr naming a method of the receiver's type.
  bool isTypeMethod : 1 = false;
  NodeOp op : 8;

  explicit Node(NodeOp o) : op(o) {}

  bool isStatement() const { return op < TO_STATEMENT_MARK; }
  bool isExpression() const { return op > TO_STATEMENT_MARK && op < TO_EXPR_MARK; }
  bool isDeclaration() const { return op > TO_EXPR_MARK && op < TO_DECLARATION_MARK; }
  void setStart(SQInt32 line, SQInt32 column) { lineStart = clampLine(line), columnStart = clampColumn(column); }
  void setEnd(SQInt32 line, SQInt32 column) { lineEnd = clampLine(line), columnEnd = clampColumn(column); }
  void copyStart(const Node *n) { setStart(n->lineStart, n->columnStart); }
  void copyEnd(const Node *n) { setEnd(n->lineEnd, n->columnEnd); }

  // The visitor slot of the node's op; marks and ops above ENUM do nothing.
  void visit(Visitor *v);
  void visitChildren(Visitor *v);
  // The transformer slot's result; DIRECTIVE, IMPORT, marks and unknown ops
  // come back as they are.
  Node *transform(Transformer *t);
  void transformChildren(Transformer *t);

  // A mask of at most the type names' bits (or all bits) is kept; false when
  // the mask cannot be, so that it is worked out again.
  bool rememberTypeMask(SQUnsignedInteger32 mask)
  {
    if (mask == ~0u)
      typeMemo = TYPE_MEMO_ALL;
    else if (mask < TYPE_MEMO_ALL - 1)
      typeMemo = mask + 1;
    else
      return false;
    return true;
  }
  bool rememberedTypeMask(SQUnsignedInteger32 &mask) const
  {
    if (!typeMemo)
      return false;
    mask = typeMemo == TYPE_MEMO_ALL ? ~0u : SQUnsignedInteger32(typeMemo - 1);
    return true;
  }

private:
  static constexpr uint64_t TYPE_MEMO_ALL = (uint64_t(1) << 18) - 1;
  static SQInt32 clampLine(SQInt32 line) { return line > MAX_NODE_LINE ? MAX_NODE_LINE : line; }
  static SQInt32 clampColumn(SQInt32 column) { return column > MAX_NODE_COLUMN ? MAX_NODE_COLUMN : column; }
};
static_assert(sizeof(Node) == 16);

struct Expr;
struct Id;
struct Block;
struct VarDecl;
struct ParamDecl;
struct DestructuringDecl;

// ---- statements

struct Statement : Node
{
  using Node::Node;
};

// The flags first: they take the spare bytes after the kind.
struct Block : Statement
{
  bool isRoot = false;
  bool isBody = false;
  bool isExprBlock = false;
  // Whether a code-block expression may lie below, the only way into a
  // statement from an expression outside nested functions: the parser
  // clears it on the root of a file that holds none, so a walk that looks
  // for statements need not enter that file's expressions.
  bool exprBlocksBelow = true;
  // Whether an import statement may lie below, the one node of a parsed
  // tree the analyser's difference walks never find alike: cleared by the
  // parser on the root of a file without one.
  bool importsBelow = true;
  // Set by the parser on the root when each statement of the file is made
  // of fewer than PARSER_SMALL_STATEMENT_NODES nodes, so no path below the
  // root is longer: a walk that guards its depth need not measure it.
  bool smallStatements = false;
  ArenaVector<Statement *> statements;
  explicit Block(Arena *a, bool root = false) : Statement(TO_BLOCK), isRoot(root), statements(a) {}
};

struct IfStatement : Statement
{
  Expr *condition;
  Statement *thenBranch;
  Statement *elseBranch; // nullable
  IfStatement(Expr *c, Statement *t, Statement *e) : Statement(TO_IF), condition(c), thenBranch(t), elseBranch(e) {}
};

struct LoopStatement : Statement
{
  Statement *body;
  LoopStatement(NodeOp o, Statement *b) : Statement(o), body(b) {}
};

struct WhileStatement : LoopStatement
{
  Expr *condition;
  WhileStatement(Expr *c, Statement *b) : LoopStatement(TO_WHILE, b), condition(c) {}
};

struct DoWhileStatement : LoopStatement
{
  Expr *condition;
  DoWhileStatement(Statement *b, Expr *c) : LoopStatement(TO_DOWHILE, b), condition(c) {}
};

struct ForStatement : LoopStatement
{
  Node *initializer; // expression or declaration, nullable
  Expr *condition;   // nullable
  Expr *modifier;    // nullable
  ForStatement(Node *i, Expr *c, Expr *m, Statement *b)
    : LoopStatement(TO_FOR, b), initializer(i), condition(c), modifier(m)
  {}
};

struct ForeachStatement : LoopStatement
{
  VarDecl *indexVariable; // nullable
  VarDecl *valueVariable;
  Expr *container;
  ForeachStatement(VarDecl *i, VarDecl *v, Expr *c, Statement *b)
    : LoopStatement(TO_FOREACH, b), indexVariable(i), valueVariable(v), container(c)
  {}
};

struct SwitchCase
{
  Expr *value;
  Statement *body;
};

struct SwitchStatement : Statement
{
  Expr *expression;
  ArenaVector<SwitchCase> cases;
  Statement *defaultCase = nullptr; // nullable
  SwitchStatement(Arena *a, Expr *e) : Statement(TO_SWITCH), expression(e), cases(a) {}
};

struct TerminateStatement : Statement
{
  Expr *argument; // nullable
  TerminateStatement(NodeOp o, Expr *a) : Statement(o), argument(a) {}
};

struct ReturnStatement : TerminateStatement
{
  bool isLambdaReturn = false;
  explicit ReturnStatement(Expr *a) : TerminateStatement(TO_RETURN, a) {}
};

struct YieldStatement : TerminateStatement
{
  explicit YieldStatement(Expr *a) : TerminateStatement(TO_YIELD, a) {}
};

struct ThrowStatement : TerminateStatement
{
  explicit ThrowStatement(Expr *a) : TerminateStatement(TO_THROW, a) {}
};

struct CatchClause
{
  Id *type; // nullable
  Id *exceptionId;
  Statement *handler;
};

struct TryStatement : Statement
{
  Statement *tryBlock;
  ArenaVector<CatchClause> catches;
  TryStatement(Arena *a, Statement *t) : Statement(TO_TRY), tryBlock(t), catches(a) {}
};

struct JumpStatement : Statement
{
  using Statement::Statement;
};

struct BreakStatement : JumpStatement
{
  BreakStatement() : JumpStatement(TO_BREAK) {}
};

struct ContinueStatement : JumpStatement
{
  ContinueStatement() : JumpStatement(TO_CONTINUE) {}
};

struct ExprStatement : Statement
{
  Expr *expression;
  explicit ExprStatement(Expr *e) : Statement(TO_EXPR_STMT), expression(e) {}
};

struct EmptyStatement : Statement
{
  EmptyStatement() : Statement(TO_EMPTY) {}
};

struct DirectiveStmt : Statement
{
  SQUnsignedInteger32 setFlags = 0;
  SQUnsignedInteger32 clearFlags = 0;
  bool applyToDefault = false;
  DirectiveStmt() : Statement(TO_DIRECTIVE) {}
};

struct ImportedName
{
  const char *name; // "*" for all
  const char *alias; // nullable
  SQInt32 line;
  SQInt32 column;
};

struct ImportStmt : Statement
{
  Arena *arena;
  const char *moduleName = nullptr;
  const char *moduleAlias = nullptr; // nullable
  SQInt32 moduleNameColumn = 0;
  SQInt32 moduleAliasColumn = 0;
  ArenaVector<ImportedName> names;
  explicit ImportStmt(Arena *a) : Statement(TO_IMPORT), arena(a), names(a) {}
};

// ---- expressions

struct Expr : Node
{
  using Node::Node;
};

struct FunctionExpr;

// The file's commonest node: a name and nothing else.
struct Id : Expr
{
  const char *name;
  explicit Id(const char *n) : Expr(TO_ID), name(n) {}
};
static_assert(sizeof(Expr) == 16 && sizeof(Id) == 24);

// What closure hoisting leaves in place of a moved function expression: a
// name of the function now declared under it (see hoisted_function).
struct HoistedReference : Id
{
  FunctionExpr *function;
  HoistedReference(const char *n, FunctionExpr *f) : Id(n), function(f) { isHoistedReference = true; }
};

struct CommaExpr : Expr
{
  ArenaVector<Expr *> expressions;
  explicit CommaExpr(Arena *a) : Expr(TO_COMMA), expressions(a) {}
};

struct BinExpr : Expr
{
  Expr *left;
  Expr *right;
  BinExpr(NodeOp o, Expr *l, Expr *r) : Expr(o), left(l), right(r) {}
};

struct UnExpr : Expr
{
  Expr *argument;
  UnExpr(NodeOp o, Expr *a) : Expr(o), argument(a) {}
};

struct CodeBlockExpr : Expr
{
  Block *block;
  explicit CodeBlockExpr(Block *b) : Expr(TO_CODE_BLOCK_EXPR), block(b) {}
};

enum LiteralKind : SQInt32
{
  LK_STRING = 0,
  LK_INT = 1,
  LK_FLOAT = 2,
  LK_BOOL = 3,
  LK_NULL = 4,
};

struct LiteralExpr : Expr
{
  LiteralKind kind;
  // A string's bytes: it may hold zero bytes, which end value.s for the
  // tree's readers that take it as a C string.
  SQUnsignedInteger32 length = 0;
  union
  {
    const char *s;
    SQInteger i;
    SQFloat f;
    bool b;
    SQUnsignedInteger raw;
  } value;
  LiteralExpr() : Expr(TO_LITERAL), kind(LK_NULL) { value.raw = 0; }
  explicit LiteralExpr(const char *s) : LiteralExpr(s, SQUnsignedInteger32(strlen(s))) {}
  LiteralExpr(const char *s, SQUnsignedInteger32 len) : Expr(TO_LITERAL), kind(LK_STRING), length(len)
  {
    value.raw = 0, value.s = s;
  }
  explicit LiteralExpr(SQInteger i) : Expr(TO_LITERAL), kind(LK_INT) { value.i = i; }
  explicit LiteralExpr(SQFloat f) : Expr(TO_LITERAL), kind(LK_FLOAT) { value.raw = 0, value.f = f; }
  explicit LiteralExpr(bool b) : Expr(TO_LITERAL), kind(LK_BOOL) { value.raw = 0, value.b = b; }
};

struct BaseExpr : Expr
{
  BaseExpr() : Expr(TO_BASE) {}
};

struct RootTableAccessExpr : Expr
{
  RootTableAccessExpr() : Expr(TO_ROOT_TABLE_ACCESS) {}
};

enum IncForm : SQInt32
{
  IF_PREFIX = 0,
  IF_POSTFIX = 1,
};

struct IncExpr : Expr
{
  Expr *argument;
  SQInt32 diff; // +1 or -1
  SQInt32 isPostfix;
  IncExpr(Expr *a, SQInt32 d, IncForm form) : Expr(TO_INC), argument(a), diff(d), isPostfix(form) {}
};

struct ArrayExpr : Expr
{
  ArenaVector<Expr *> elements;
  explicit ArrayExpr(Arena *a) : Expr(TO_ARRAY), elements(a) {}
};

enum TableMemberFlags : SQUnsignedInteger32
{
  TMF_STATIC = 1,
  TMF_DYNAMIC_KEY = 2, // key written in brackets
  TMF_JSON_KEY = 4,    // key written as "quoted":
};

struct TableMember
{
  Expr *key;
  Expr *value;
  SQUnsignedInteger32 flags;
};

struct TableExpr : Expr
{
  const char *docstring = nullptr;
  ArenaVector<TableMember> members;
  explicit TableExpr(Arena *a, NodeOp o = TO_TABLE) : Expr(o), members(a) {}
};

struct ClassExpr : TableExpr
{
  Expr *key = nullptr; // nullable, left null by the parser
  Expr *base;          // nullable
  ClassExpr(Arena *a, Expr *b) : TableExpr(a, TO_CLASS), base(b) {}
};

struct FunctionExpr : Expr
{
  Id *nameId = nullptr;
  const char *docstring = nullptr;
  Arena *arena;
  const char *name; // nullable
  ArenaVector<ParamDecl *> parameters;
  Block *body = nullptr;
  SQUnsignedInteger32 resultTypeMask = ~0u;
  bool isVararg = false;
  bool isLambda = false;
  bool isPure = false;
  bool isNodiscard = false;
  bool isAsync = false;
  const char *sourceName = nullptr;
  SQInt32 hoistingLevel = 0; // set by closure hoisting; 0 from the parser
  FunctionExpr(Arena *a, const char *n) : Expr(TO_FUNCTION), arena(a), name(n), parameters(a) {}

  // Stores the body, marks it a function body and ends the function where it ends.
  void setBody(Block *b);
};

// isNullable is the node's (see Node).
struct AccessExpr : Expr
{
  Expr *receiver;
  AccessExpr(NodeOp o, Expr *r, bool nullable) : Expr(o), receiver(r) { isNullable = nullable; }
};

// isTypeMethod is the node's (see Node).
struct GetFieldExpr : AccessExpr
{
  const char *fieldName;
  GetFieldExpr(Expr *r, const char *f, bool nullable, bool type_method)
    : AccessExpr(TO_GETFIELD, r, nullable), fieldName(f)
  {
    isTypeMethod = type_method;
  }
};

struct SetFieldExpr : AccessExpr
{
  const char *fieldName;
  Expr *value;
  SetFieldExpr(Expr *r, const char *f, Expr *v, bool nullable)
    : AccessExpr(TO_SETFIELD, r, nullable), fieldName(f), value(v)
  {}
};

struct GetSlotExpr : AccessExpr
{
  Expr *key;
  GetSlotExpr(Expr *r, Expr *k, bool nullable) : AccessExpr(TO_GETSLOT, r, nullable), key(k) {}
};

struct SetSlotExpr : AccessExpr
{
  Expr *key;
  Expr *value;
  SetSlotExpr(Expr *r, Expr *k, Expr *v, bool nullable) : AccessExpr(TO_SETSLOT, r, nullable), key(k), value(v) {}
};

// isNullable is the node's (see Node).
struct CallExpr : Expr
{
  Expr *callee;
  ArenaVector<Expr *> arguments;
  CallExpr(Arena *a, Expr *c, bool nullable) : Expr(TO_CALL), callee(c), arguments(a) { isNullable = nullable; }
};

struct TerExpr : Expr
{
  Expr *condition;
  Expr *trueBranch;
  Expr *falseBranch;
  TerExpr(Expr *c, Expr *t, Expr *f) : Expr(TO_TERNARY), condition(c), trueBranch(t), falseBranch(f) {}
};

// ---- declarations

struct Decl : Statement
{
  SQUnsignedInteger32 typeMask = ~0u;
  using Statement::Statement;
};

struct ValueDecl : Decl
{
  const char *name;
  Expr *initializer; // ParamDecl: the default value; nullable
  ValueDecl(NodeOp o, const char *n, Expr *i) : Decl(o), name(n), initializer(i) {}
};

struct VarDecl : ValueDecl
{
  Id *nameId;
  bool isAssignable; // "local" rather than "let"
  bool isDestructured = false;
  VarDecl(const char *n, Id *id, Expr *init, bool assignable)
    : ValueDecl(TO_VAR, n, init), nameId(id), isAssignable(assignable)
  {}
};

struct ParamDecl : ValueDecl
{
  bool isVararg = false;
  DestructuringDecl *destructuring = nullptr;
  ParamDecl(const char *n, Expr *default_value) : ValueDecl(TO_PARAM, n, default_value) {}
  Expr *defaultValue() const { return initializer; }
};

struct ConstDecl : Decl
{
  const char *name;
  Expr *value;
  bool isGlobal;
  ConstDecl(const char *n, Expr *v, bool global) : Decl(TO_CONST), name(n), value(v), isGlobal(global) {}
};

struct DeclGroup : Decl
{
  ArenaVector<VarDecl *> declarations;
  explicit DeclGroup(Arena *a, NodeOp o = TO_DECL_GROUP) : Decl(o), declarations(a) {}
};

enum DestructuringType : SQInt32
{
  DT_TABLE = 0,
  DT_ARRAY = 1,
};

// Keeps its names where DeclGroup keeps its list, so both can be read alike.
struct DestructuringDecl : DeclGroup
{
  Expr *initializer = nullptr;
  SQInt32 destructuringType;
  DestructuringDecl(Arena *a, DestructuringType t) : DeclGroup(a, TO_DESTRUCTURE), destructuringType(t) {}
};

struct EnumConst
{
  const char *name;
  Expr *value; // nullable
};

struct EnumDecl : Decl
{
  ArenaVector<EnumConst> constants;
  const char *name;
  bool isGlobal;
  EnumDecl(Arena *a, const char *n, bool global) : Decl(TO_ENUM), constants(a), name(n), isGlobal(global) {}
};

static_assert(sizeof(Block) == 48 && sizeof(GetFieldExpr) == 32 && sizeof(BinExpr) == 32 && sizeof(LiteralExpr) == 32 &&
              sizeof(CallExpr) == 48);

// The first member whose value is a function named "constructor", or null.
FunctionExpr *findConstructor(ClassExpr *klass);

// ---- walkers

// Every visit slot forwards to the slot of its base class; visitNode visits
// the children. So overriding visitExpr alone sees every expression.
class Visitor
{
public:
  virtual ~Visitor() = default;

  virtual void visitNode(Node *node) { node->visitChildren(this); }
  virtual void visitExpr(Expr *e) { visitNode(e); }
  virtual void visitUnExpr(UnExpr *e) { visitExpr(e); }
  virtual void visitCodeBlockExpr(CodeBlockExpr *e) { visitExpr(e); }
  virtual void visitBinExpr(BinExpr *e) { visitExpr(e); }
  virtual void visitTerExpr(TerExpr *e) { visitExpr(e); }
  virtual void visitCallExpr(CallExpr *e) { visitExpr(e); }
  virtual void visitId(Id *e) { visitExpr(e); }
  virtual void visitAccessExpr(AccessExpr *e) { visitExpr(e); }
  virtual void visitGetFieldExpr(GetFieldExpr *e) { visitAccessExpr(e); }
  virtual void visitSetFieldExpr(SetFieldExpr *e) { visitAccessExpr(e); }
  virtual void visitGetSlotExpr(GetSlotExpr *e) { visitAccessExpr(e); }
  virtual void visitSetSlotExpr(SetSlotExpr *e) { visitAccessExpr(e); }
  virtual void visitBaseExpr(BaseExpr *e) { visitExpr(e); }
  virtual void visitRootTableAccessExpr(RootTableAccessExpr *e) { visitExpr(e); }
  virtual void visitLiteralExpr(LiteralExpr *e) { visitExpr(e); }
  virtual void visitIncExpr(IncExpr *e) { visitExpr(e); }
  virtual void visitArrayExpr(ArrayExpr *e) { visitExpr(e); }
  virtual void visitTableExpr(TableExpr *e) { visitExpr(e); }
  virtual void visitClassExpr(ClassExpr *e) { visitTableExpr(e); }
  virtual void visitFunctionExpr(FunctionExpr *e) { visitExpr(e); }
  virtual void visitCommaExpr(CommaExpr *e) { visitExpr(e); }
  virtual void visitStatement(Statement *s) { visitNode(s); }
  virtual void visitBlock(Block *s) { visitStatement(s); }
  virtual void visitIfStatement(IfStatement *s) { visitStatement(s); }
  virtual void visitLoopStatement(LoopStatement *s) { visitStatement(s); }
  virtual void visitWhileStatement(WhileStatement *s) { visitLoopStatement(s); }
  virtual void visitDoWhileStatement(DoWhileStatement *s) { visitLoopStatement(s); }
  virtual void visitForStatement(ForStatement *s) { visitLoopStatement(s); }
  virtual void visitForeachStatement(ForeachStatement *s) { visitLoopStatement(s); }
  virtual void visitSwitchStatement(SwitchStatement *s) { visitStatement(s); }
  virtual void visitTryStatement(TryStatement *s) { visitStatement(s); }
  virtual void visitTerminateStatement(TerminateStatement *s) { visitStatement(s); }
  virtual void visitReturnStatement(ReturnStatement *s) { visitTerminateStatement(s); }
  virtual void visitYieldStatement(YieldStatement *s) { visitTerminateStatement(s); }
  virtual void visitThrowStatement(ThrowStatement *s) { visitTerminateStatement(s); }
  virtual void visitJumpStatement(JumpStatement *s) { visitStatement(s); }
  virtual void visitBreakStatement(BreakStatement *s) { visitJumpStatement(s); }
  virtual void visitContinueStatement(ContinueStatement *s) { visitJumpStatement(s); }
  virtual void visitExprStatement(ExprStatement *s) { visitStatement(s); }
  virtual void visitEmptyStatement(EmptyStatement *s) { visitStatement(s); }
  virtual void visitDecl(Decl *d) { visitStatement(d); }
  virtual void visitValueDecl(ValueDecl *d) { visitDecl(d); }
  virtual void visitVarDecl(VarDecl *d) { visitValueDecl(d); }
  virtual void visitParamDecl(ParamDecl *d) { visitValueDecl(d); }
  virtual void visitConstDecl(ConstDecl *d) { visitDecl(d); }
  virtual void visitEnumDecl(EnumDecl *d) { visitDecl(d); }
  virtual void visitDeclGroup(DeclGroup *d) { visitDecl(d); }
  virtual void visitDestructuringDecl(DestructuringDecl *d) { visitDecl(d); }
  virtual void visitDirectiveStmt(DirectiveStmt *s) { visitStatement(s); }
  virtual void visitImportStmt(ImportStmt *s) { visitStatement(s); }
};

// Each slot returns the node that stands in the argument's place; the
// defaults rewrite the children in place and return the node itself.
class Transformer
{
public:
  virtual ~Transformer() = default;

  virtual Node *transformNode(Node *n)
  {
    n->transformChildren(this);
    return n;
  }
  virtual Node *transformExpr(Expr *e) { return transformNode(e); }
  virtual Node *transformUnExpr(UnExpr *e) { return transformExpr(e); }
  virtual Node *transformCodeBlockExpr(CodeBlockExpr *e) { return transformExpr(e); }
  virtual Node *transformBinExpr(BinExpr *e) { return transformExpr(e); }
  virtual Node *transformTerExpr(TerExpr *e) { return transformExpr(e); }
  virtual Node *transformCallExpr(CallExpr *e) { return transformExpr(e); }
  virtual Node *transformId(Id *e) { return transformExpr(e); }
  virtual Node *transformGetFieldExpr(GetFieldExpr *e) { return transformExpr(e); }
  virtual Node *transformSetFieldExpr(SetFieldExpr *e) { return transformExpr(e); }
  virtual Node *transformGetSlotExpr(GetSlotExpr *e) { return transformExpr(e); }
  virtual Node *transformSetSlotExpr(SetSlotExpr *e) { return transformExpr(e); }
  virtual Node *transformBaseExpr(BaseExpr *e) { return transformExpr(e); }
  virtual Node *transformRootTableAccessExpr(RootTableAccessExpr *e) { return transformExpr(e); }
  virtual Node *transformLiteralExpr(LiteralExpr *e) { return transformExpr(e); }
  virtual Node *transformIncExpr(IncExpr *e) { return transformExpr(e); }
  virtual Node *transformArrayExpr(ArrayExpr *e) { return transformExpr(e); }
  virtual Node *transformTableExpr(TableExpr *e) { return transformExpr(e); }
  virtual Node *transformClassExpr(ClassExpr *e) { return transformTableExpr(e); }
  virtual Node *transformFunctionExpr(FunctionExpr *e) { return transformExpr(e); }
  virtual Node *transformCommaExpr(CommaExpr *e) { return transformExpr(e); }
  virtual Node *transformStatement(Statement *s) { return transformNode(s); }
  virtual Node *transformBlock(Block *s) { return transformStatement(s); }
  virtual Node *transformIfStatement(IfStatement *s) { return transformStatement(s); }
  virtual Node *transformLoopStatement(LoopStatement *s) { return transformStatement(s); }
  virtual Node *transformWhileStatement(WhileStatement *s) { return transformLoopStatement(s); }
  virtual Node *transformDoWhileStatement(DoWhileStatement *s) { return transformLoopStatement(s); }
  virtual Node *transformForStatement(ForStatement *s) { return transformLoopStatement(s); }
  virtual Node *transformForeachStatement(ForeachStatement *s) { return transformLoopStatement(s); }
  virtual Node *transformSwitchStatement(SwitchStatement *s) { return transformStatement(s); }
  virtual Node *transformTryStatement(TryStatement *s) { return transformStatement(s); }
  virtual Node *transformTerminateStatement(TerminateStatement *s) { return transformStatement(s); }
  virtual Node *transformReturnStatement(ReturnStatement *s) { return transformTerminateStatement(s); }
  virtual Node *transformYieldStatement(YieldStatement *s) { return transformTerminateStatement(s); }
  virtual Node *transformThrowStatement(ThrowStatement *s) { return transformTerminateStatement(s); }
  virtual Node *transformJumpStatement(JumpStatement *s) { return transformStatement(s); }
  virtual Node *transformBreakStatement(BreakStatement *s) { return transformJumpStatement(s); }
  virtual Node *transformContinueStatement(ContinueStatement *s) { return transformJumpStatement(s); }
  virtual Node *transformExprStatement(ExprStatement *s) { return transformStatement(s); }
  virtual Node *transformEmptyStatement(EmptyStatement *s) { return transformStatement(s); }
  virtual Node *transformDecl(Decl *d) { return transformStatement(d); }
  virtual Node *transformValueDecl(ValueDecl *d) { return transformDecl(d); }
  virtual Node *transformVarDecl(VarDecl *d) { return transformValueDecl(d); }
  virtual Node *transformParamDecl(ParamDecl *d) { return transformValueDecl(d); }
  virtual Node *transformConstDecl(ConstDecl *d) { return transformDecl(d); }
  virtual Node *transformEnumDecl(EnumDecl *d) { return transformDecl(d); }
  virtual Node *transformDeclGroup(DeclGroup *d) { return transformDecl(d); }
  virtual Node *transformDestructuringDecl(DestructuringDecl *d) { return transformDecl(d); }
};

} // namespace SQCompilation
