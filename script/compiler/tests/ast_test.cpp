// Syntax-tree walks: dispatch, default forwarding, child order, marks,
// transformers; operator texts and constructor lookup.
#include "compilerTestSupport.h"

#include <nuvel/compiler/ast.h>

#include <set>
#include <string>
#include <vector>

using namespace SQCompilation;

namespace
{
// Records every node in visiting order (by its op name and, for ids, name).
class NodeRecorder : public Visitor
{
public:
  void visitNode(Node *n) override
  {
    // Recorded before the base call, which goes on to the children, so a parent comes ahead of its
    // children. The expected lists in the tests rest on this order.
    seen.push_back(label(n));
    Visitor::visitNode(n);
  }
  // Static so that ExprRecorder can share it. The node's op must have a name: node_op_name gives
  // null for an op such as 84, and a std::string cannot be built from null.
  static std::string label(Node *n)
  {
    std::string s = node_op_name(n->op);
    if (n->op == TO_ID)
      s += std::string(":") + static_cast<Id *>(n)->name;
    return s;
  }
  std::vector<std::string> seen;
};

// Overrides the expression hook alone. Statements and declarations are still walked through by the
// default forwarding but leave no entry, so expressions nested inside them are recorded.
class ExprRecorder : public Visitor
{
public:
  void visitExpr(Expr *e) override
  {
    seen.push_back(NodeRecorder::label(e));
    Visitor::visitExpr(e);
  }
  std::vector<std::string> seen;
};

class AstTest : public VmTest
{
protected:
  void SetUp() override
  {
    // Goes first because the arena below needs the allocation context of the fixture's ss.
    VmTest::SetUp();
    arena = std::make_unique<Arena>(ss->allocCtx, "AST");
  }
  void TearDown() override
  {
    // The arena hands its chunks back to the ss allocation context, so it has to go before the
    // base class tears the VM down.
    arena.reset();
    VmTest::TearDown();
  }
  // The name is copied into the arena, so it lives as long as the node that points to it, whatever
  // buffer the caller passed.
  Id *id(const char *name) { return arena->make<Id>(arena->copyString(name)); }
  std::vector<std::string> walk(Node *n)
  {
    NodeRecorder r;
    n->visit(&r);
    return r.seen;
  }
  std::unique_ptr<Arena> arena;
};

using Seen = std::vector<std::string>;

TEST_F(AstTest, ChildOrderOfStatements)
{
  Arena *a = arena.get();
  auto *root = a->make<Block>(a, true);
  root->statements.push_back(a->make<IfStatement>(id("c"), a->make<ExprStatement>(id("t")), nullptr));
  // The body is visited before the condition, in the order they run: EMPTY, then ID:w.
  root->statements.push_back(a->make<DoWhileStatement>(a->make<EmptyStatement>(), id("w")));
  // The three empty header slots are skipped without a call, so FOR is followed directly by BREAK.
  root->statements.push_back(a->make<ForStatement>(nullptr, nullptr, nullptr, a->make<BreakStatement>()));
  // The declaration also carries an identifier for its name, but the walk does not treat it as a
  // child: the expected list goes from VAR straight to ID:xs. The null index variable is skipped
  // as well.
  auto *value = a->make<VarDecl>("v", id("v"), nullptr, true);
  root->statements.push_back(a->make<ForeachStatement>(nullptr, value, id("xs"), a->make<ContinueStatement>()));
  auto *sw = a->make<SwitchStatement>(a, id("s"));
  sw->cases.push_back({id("k1"), a->make<ReturnStatement>(id("r"))});
  sw->defaultCase = a->make<ThrowStatement>(nullptr);
  root->statements.push_back(sw);
  auto *tr = a->make<TryStatement>(a, a->make<Block>(a));
  // This catch has null in its first slot and yields ID:e, YIELD, ID:y. The next one fills that
  // slot and yields ID:T, ID:e2, EMPTY, which shows the slot is visited first.
  tr->catches.push_back({nullptr, id("e"), a->make<YieldStatement>(id("y"))});
  tr->catches.push_back({id("T"), id("e2"), a->make<EmptyStatement>()});
  root->statements.push_back(tr);
  root->statements.push_back(a->make<DirectiveStmt>());
  root->statements.push_back(a->make<ImportStmt>(a));

  EXPECT_EQ(walk(root), (Seen{"BLOCK",  "IF",     "ID:c",     "EXPR_STMT", "ID:t",   "DOWHILE",   "EMPTY",
                              "ID:w",   "FOR",    "BREAK",    "FOREACH",   "VAR",    "ID:xs",     "CONTINUE",
                              "SWITCH", "ID:s",   "ID:k1",    "RETURN",    "ID:r",   "THROW",     "TRY",
                              "BLOCK",  "ID:e",   "YIELD",    "ID:y",      "ID:T",   "ID:e2",     "EMPTY",
                              "DIRECTIVE", "IMPORT"}));
}

TEST_F(AstTest, ChildOrderOfExpressionsAndDeclarations)
{
  Arena *a = arena.get();
  auto *call = a->make<CallExpr>(a, a->make<GetFieldExpr>(id("o"), "f", false, false), false);
  call->arguments.push_back(a->make<BinExpr>(TO_ADD, id("x"), a->make<LiteralExpr>(SQInteger(1))));
  call->arguments.push_back(a->make<UnExpr>(TO_DELETE, a->make<GetSlotExpr>(id("t"), id("k"), true)));
  auto *tern = a->make<TerExpr>(id("c"), a->make<SetFieldExpr>(id("p"), "q", id("v"), false),
                                a->make<SetSlotExpr>(id("m"), id("i"), id("w"), false));
  auto *comma = a->make<CommaExpr>(a);
  comma->expressions.push_back(call);
  comma->expressions.push_back(tern);
  comma->expressions.push_back(a->make<IncExpr>(id("n"), 1, IF_POSTFIX));
  auto *klass = a->make<ClassExpr>(a, id("Base"));
  // Key and value are both children, visited after the base class: ID:Base, LITERAL, ID:val.
  klass->members.push_back({a->make<LiteralExpr>("key"), id("val"), 0});
  comma->expressions.push_back(klass);
  auto *fn = a->make<FunctionExpr>(a, "fn");
  auto *p1 = a->make<ParamDecl>("p1", id("d1"));
  auto *p2 = a->make<ParamDecl>("p2", nullptr);
  p2->destructuring = a->make<DestructuringDecl>(a, DT_ARRAY);
  p2->destructuring->declarations.push_back(a->make<VarDecl>("z", id("z"), nullptr, false));
  // The destructuring parameter is put first on purpose. The expected order is PARAM, PARAM,
  // ID:d1, DESTRUCTURE, so destructurings are visited after the whole parameter list and before
  // the body, not beneath their own parameter. With p1 first the two orders could not be told
  // apart.
  fn->parameters.push_back(p2);
  fn->parameters.push_back(p1);
  auto *body = a->make<Block>(a);
  body->statements.push_back(a->make<ConstDecl>("K", id("kv"), false));
  auto *group = a->make<DeclGroup>(a);
  // Here the initializer gi is visited while the name identifier g is not.
  group->declarations.push_back(a->make<VarDecl>("g", id("g"), id("gi"), true));
  body->statements.push_back(group);
  auto *en = a->make<EnumDecl>(a, "E", false);
  // Enum values are not walked: in the expected list ENUM is followed by CODE_BLOCK_EXPR, with no
  // ID:notVisited between them.
  en->constants.push_back({"A", id("notVisited")});
  body->statements.push_back(en);
  fn->setBody(body);
  comma->expressions.push_back(fn);
  auto *code = a->make<Block>(a);
  code->statements.push_back(a->make<ExprStatement>(a->make<RootTableAccessExpr>()));
  comma->expressions.push_back(a->make<CodeBlockExpr>(code));
  auto *arr = a->make<ArrayExpr>(a);
  arr->elements.push_back(a->make<BaseExpr>());
  comma->expressions.push_back(arr);

  const Seen all{"COMMA",    "CALL",  "GETFIELD", "ID:o",     "ADD",        "ID:x",       "LITERAL",   "DELETE",
                  "GETSLOT",  "ID:t",  "ID:k",     "TERNARY",  "ID:c",       "SETFIELD",   "ID:p",      "ID:v",
                  "SETSLOT",  "ID:m",  "ID:i",     "ID:w",     "INC",        "ID:n",       "CLASS",     "ID:Base",
                  "LITERAL",  "ID:val", "FUNCTION", "PARAM",   "PARAM",      "ID:d1",      "DESTRUCTURE", "VAR",
                  "BLOCK",    "CONST", "ID:kv",    "DECL_GROUP", "VAR",      "ID:gi",      "ENUM",      "CODE_BLOCK_EXPR",
                  "BLOCK",    "EXPR_STMT", "ROOT_TABLE_ACCESS", "ARRAY", "BASE"};
  EXPECT_EQ(walk(comma), all);

  // Overriding only visitExpr sees exactly the expressions, in the same order.
  const std::set<std::string> not_expressions{"BLOCK",      "PARAM", "VAR",      "EXPR_STMT",
                                              "DESTRUCTURE", "CONST", "DECL_GROUP", "ENUM"};
  // Filtered from the full list rather than written out, so both walks are held to one order. The
  // function's stretch, for example, shrinks to FUNCTION, ID:d1, ID:kv.
  Seen expected;
  for (const std::string &s : all)
    if (!not_expressions.count(s))
      expected.push_back(s);
  ExprRecorder exprs;
  comma->visit(&exprs);
  EXPECT_EQ(exprs.seen, expected);
}

// Dispatch has to drop such a node before it reaches visitNode, since label could not name op 84.
// A transform hands back the same node instead of null.
TEST_F(AstTest, MarksAndUnknownOpsAreIgnored)
{
  for (SQUnsignedInteger32 op : {17u, 76u, 83u, 84u, 200u})
  {
    Node n{NodeOp(op)};
    NodeRecorder r;
    n.visit(&r);
    EXPECT_TRUE(r.seen.empty()) << op;
    Transformer t;
    EXPECT_EQ(n.transform(&t), &n) << op;
  }
}

// Replaces every identifier named "old" with a fresh one and counts the
// directive and import slots (the transformer has none).
class Renamer : public Transformer
{
public:
  explicit Renamer(Arena *a) : arena(a) {}
  Node *transformId(Id *e) override
  {
    // The returned node takes the child's place in its parent, so returning e leaves the slot as
    // it was.
    if (strcmp(e->name, "old") == 0)
      return arena->make<Id>("new");
    return e;
  }
  // Notes the op, then lets the base rewrite the children. Without the base call the walk would
  // stop at the root block and no identifier would be reached.
  Node *transformStatement(Statement *s) override
  {
    statements.push_back(node_op_name(s->op));
    return Transformer::transformStatement(s);
  }
  // Not owned. It is the arena the tree was built in, so replacement nodes live as long as their
  // parents.
  Arena *arena;
  Seen statements;
};

TEST_F(AstTest, TransformerRewritesChildren)
{
  Arena *a = arena.get();
  auto *root = a->make<Block>(a, true);
  auto *dir = a->make<DirectiveStmt>();
  auto *imp = a->make<ImportStmt>(a);
  root->statements.push_back(dir);
  root->statements.push_back(imp);
  root->statements.push_back(a->make<ExprStatement>(a->make<BinExpr>(TO_ASSIGN, id("old"), id("keep"))));
  auto *fn = a->make<FunctionExpr>(a, nullptr);
  auto *body = a->make<Block>(a);
  // An end position that differs from the function's own, so the checks after the transform can
  // tell that the function ends where its body does, at 9 and 3.
  body->setEnd(9, 3);
  fn->setBody(body);
  root->statements.push_back(a->make<ExprStatement>(fn));

  Renamer t(a);
  EXPECT_EQ(root->transform(&t), root);
  EXPECT_EQ(dir->transform(&t), dir);
  EXPECT_EQ(imp->transform(&t), imp);
  // The root block, the assignment's statement, the function's statement and the function's body.
  // The directive and import add nothing, either as children of the root or when transformed
  // directly above.
  EXPECT_EQ(t.statements, (Seen{"BLOCK", "EXPR_STMT", "EXPR_STMT", "BLOCK"}));
  EXPECT_EQ(root->statements[0], dir);
  // Index 2, because the directive and the import keep slots 0 and 1. The casts are unchecked and
  // rely on the transform leaving this statement and its assignment in place.
  auto *assign = static_cast<BinExpr *>(static_cast<ExprStatement *>(root->statements[2])->expression);
  EXPECT_STREQ(static_cast<Id *>(assign->left)->name, "new");
  EXPECT_STREQ(static_cast<Id *>(assign->right)->name, "keep");
  EXPECT_TRUE(fn->body->isBody);
  EXPECT_EQ(fn->lineEnd, 9);
  EXPECT_EQ(fn->columnEnd, 3);

  // Unlike the transformer, the visitor does report these two nodes.
  NodeRecorder r;
  dir->visit(&r);
  imp->visit(&r);
  EXPECT_EQ(r.seen, (Seen{"DIRECTIVE", "IMPORT"}));
}

// A null symbol in the table means the op must have none: word operators such as typeof, the
// comma, and nodes that are no operators. TO_SUB and TO_NEG share "-", so a symbol does not lead
// back to a single op.
TEST_F(AstTest, OperatorSymbols)
{
  struct Case
  {
    SQUnsignedInteger32 op;
    const char *symbol;
  } cases[] = {{TO_NULLC, "??"}, {TO_3CMP, "<=>"}, {TO_USHR, ">>>"}, {TO_SUB, "-"},   {TO_NEG, "-"},
               {TO_MODEQ, "%="}, {TO_BNOT, "~"},   {TO_NEWSLOT, "<-"}, {TO_IN, nullptr}, {TO_INSTANCEOF, nullptr},
               {TO_TYPEOF, nullptr}, {TO_COMMA, nullptr}, {TO_BLOCK, nullptr}, {TO_CALL, nullptr}};
  for (const Case &c : cases)
  {
    const char *s = operatorSymbol(c.op);
    if (c.symbol)
      EXPECT_STREQ(s, c.symbol) << c.op;
    else
      EXPECT_EQ(s, nullptr) << c.op;
  }
  // Marks have names even though walks ignore them.
  EXPECT_STREQ(node_op_name(TO_DECLARATION_MARK), "DECLARATION_MARK");
  EXPECT_EQ(node_op_name(84), nullptr);
}

TEST_F(AstTest, FindConstructor)
{
  Arena *a = arena.get();
  auto *klass = a->make<ClassExpr>(a, nullptr);
  klass->members.push_back({a->make<LiteralExpr>("constructor"), a->make<LiteralExpr>(SQInteger(1)), 0});
  // Differs from the matching member below only in the function's null name, so the "constructor"
  // key is not enough for a match. The integer member above shows that a value that is no function
  // is passed over too.
  klass->members.push_back({a->make<LiteralExpr>("constructor"), a->make<FunctionExpr>(a, nullptr), 0});
  EXPECT_EQ(findConstructor(klass), nullptr);
  auto *ctor = a->make<FunctionExpr>(a, "constructor");
  klass->members.push_back({a->make<LiteralExpr>("constructor"), ctor, 0});
  // Found behind two members with the same key, so the search goes on past those that do not
  // qualify.
  EXPECT_EQ(findConstructor(klass), ctor);
}
} // namespace
