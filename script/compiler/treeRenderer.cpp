// The two-pass outline printer of syntax trees.
#include <nuvel/compiler/treeRenderer.h>
#include <nuvel/compiler/typeNames.h>

#include <cstdarg>
#include <cstdio>

namespace SQCompilation
{

namespace
{
// Prints a syntax tree as an indented outline with branch glyphs on the left. render walks the
// tree twice through the same code: the first walk only records the depth of each line, the second
// looks ahead in those depths to see where a run of siblings ends and so which glyph to draw.
// visitNode writes a node's own line, then goes down through child and labelled, which raise depth
// around the visit. Both walks must start the same lines in the same order, because lineDepths is
// indexed by lineIndex.
const char *const g_operator_texts[] = {
  "??", "=",  "||", "&&", "|",  "^",  "&",  "!=", "==", "<=>", ">=", ">", "<=", "<", "IN", "INSTANCEOF",
  ">>>", ">>", "<<", "*", "/",  "%",  "+",  "-",  "<-", "+=",  "-=", "*=", "/=", "%=", "!", "~", "-", "TYPEOF",
  "STATIC_MEMO", "INLINE_CONST", "RESUME", "AWAIT", "CLONE", "(", "<UNKNOWN_OP>", "DELETE"};

const char *operator_text(SQUnsignedInteger32 op)
{
  // For an op below TO_NULLC the unsigned subtraction wraps to a large number, so i serves as an
  // index only after both range tests.
  SQUnsignedInteger32 i = op - TO_NULLC;
  return op >= TO_NULLC && i < sizeof(g_operator_texts) / sizeof(g_operator_texts[0]) ? g_operator_texts[i]
                                                                                      : "<UNKNOWN_OP>";
}
} // namespace

IndentedTreeRenderer::IndentedTreeRenderer(SQAllocContext *ctx, TreePrintFunction p, void *user, bool show)
  : print(p), userData(user), showPositions(show ? 1 : 0)
{
  // The vectors need their allocation context before the first push_back in drawPrefix.
  lineDepths.ctx = ctx;
  levelCounters.ctx = ctx;
  positionText[0] = 0;
  typeText[0] = 0;
}

IndentedTreeRenderer::~IndentedTreeRenderer()
{
  lineDepths.release();
  levelCounters.release();
}

// One renderer can print several trees in turn, since the recorded depths, counters and line index
// are all reset here. The root has depth 0 and gets no prefix.
void IndentedTreeRenderer::render(Node *root)
{
  // Only a missing root is handled here; child calls visit on its node without a test, so optional
  // parts are tested in visitNode and renderFunction.
  if (!root)
  {
    print("(null)", userData);
    return;
  }
  lineDepths.clear();
  levelCounters.clear();
  depth = 0;
  // While measuring is set, nothing reaches print: drawPrefix stores a depth and startLine, append
  // and pos cut their work short.
  measuring = true;
  root->visit(this);
  measuring = false;
  // The second walk counts lines from 0 again, so that lineIndex points at the depth stored for
  // the same line in the first walk.
  lineIndex = 0;
  depth = 0;
  root->visit(this);
}

// Runs once for each outline line. levelCounters[k] holds how many lines remain, the current one
// included, up to the last sibling at depth k + 1. For depths 0, 1, 2, 1 the counter of level 0
// starts at 3 on the second line, giving "|-", then "| " at 2 on the third line, then "`-" at 1 on
// the fourth.
void IndentedTreeRenderer::drawPrefix()
{
  SQUnsignedInteger32 d = SQUnsignedInteger32(depth);
  if (measuring)
  {
    lineDepths.push_back(d);
    return;
  }
  // Levels are added as the outline gets deeper, so that the accesses to d - 1 and k below stay in
  // range.
  while (levelCounters.size < d + 1)
    levelCounters.push_back(0);
  SQUnsignedInteger32 i = lineIndex;
  // A line deeper than the one before it is the first of a new run of siblings, so the counter of
  // its level is set afresh. Later siblings follow a line of the same or a greater depth and go on
  // using that counter.
  if (d > 0 && (i == 0 || lineDepths[i - 1] < d))
  {
    SQUnsignedInteger32 last = i;
    // The scan stops at the first line shallower than d, which ends the parent's subtree. Deeper
    // lines in between belong to siblings and are passed over.
    for (SQUnsignedInteger32 j = i; j < lineDepths.size && lineDepths[j] >= d; j++)
      if (lineDepths[j] == d)
        last = j;
    levelCounters[d - 1] = last == i ? 0 : last - i + 1;
  }
  char prefix[2 * 512 + 1];
  size_t n = 0;
  for (SQUnsignedInteger32 k = 0; k < d; k++)
  {
    SQUnsignedInteger32 &c = levelCounters[k];
    // A count of 1 is reached exactly on the last sibling's own line, so "`-" needs no test for
    // the innermost level. Below that sibling the count is 0 and the column stays blank.
    const char *glyph = c >= 2 ? (k == d - 1 ? "|-" : "| ") : c == 1 ? "`-" : "  ";
    // Each line uses up one step of every enclosing level, including the lines of nested subtrees,
    // because the count was taken in lines and not in siblings.
    if (c > 0)
      c--;
    // The buffer holds the glyphs of 512 levels, 1024 characters, and a terminator. A deeper line
    // prints the full part first and goes on from an empty buffer.
    if (n + 2 >= sizeof prefix)
    {
      prefix[n] = 0;
      print(prefix, userData);
      n = 0;
    }
    prefix[n++] = glyph[0];
    prefix[n++] = glyph[1];
  }
  prefix[n] = 0;
  if (n)
    print(prefix, userData);
  lineIndex++;
}

// Starts a new outline line and must be called exactly once for each, since it records or draws
// the prefix. The format brings its own newline, or leaves the line open for append. One call
// writes at most 255 characters after the prefix.
void IndentedTreeRenderer::startLine(const char *format, ...)
{
  // This comes before the measuring test because the first walk needs the depth of the line,
  // though not its text.
  drawPrefix();
  if (measuring)
    return;
  char buf[256];
  va_list args;
  va_start(args, format);
  vsnprintf(buf, sizeof buf, format, args);
  va_end(args);
  print(buf, userData);
}

// Continues the line begun by startLine. It draws no prefix and records no depth, so it must not
// begin a line of its own.
void IndentedTreeRenderer::append(const char *format, ...)
{
  if (measuring)
    return;
  char buf[256];
  va_list args;
  va_start(args, format);
  vsnprintf(buf, sizeof buf, format, args);
  va_end(args);
  print(buf, userData);
}

// Returns the member buffer, which the next call overwrites, so the result has to be used at once.
// It is empty during measuring or when positions are off, which lets callers put it in a format
// without a test.
const char *IndentedTreeRenderer::pos(const Node *node)
{
  if (showPositions == 1 && !measuring)
    snprintf(positionText, sizeof positionText, "  [%d:%d]", int(node->lineStart), int(node->columnStart));
  else
    positionText[0] = 0;
  return positionText;
}

// The name is built in one shared buffer, so a single startLine call can take only one type name.
const char *IndentedTreeRenderer::typeName(SQUnsignedInteger32 mask)
{
  type_mask_to_string(typeText, sizeof typeText, mask);
  return typeText;
}

// The node must not be null. Depth is restored after the visit, so siblings start from the same
// level.
void IndentedTreeRenderer::child(Node *node)
{
  depth++;
  node->visit(this);
  depth--;
}

// Puts the label one level below the current node and the node one below the label. Under an
// IfStatement at depth 0, "Condition" is at depth 1 and its expression at depth 2.
void IndentedTreeRenderer::labelled(const char *label, Node *node)
{
  depth++;
  startLine("%s\n", label);
  child(node);
  depth--;
}

// The parameter count and the body stand one level below the function, the parameters one below
// the count, and a default value or destructuring hangs under its parameter.
void IndentedTreeRenderer::renderFunction(FunctionExpr *f)
{
  startLine("%s name = '%s', pure = %d, nodiscard = %d, resultType = '%s'%s\n",
            f->isLambda ? "FunctionExpr 'lambda'" : "FunctionExpr", f->name ? f->name : "<anonymous>",
            int(f->isPure), int(f->isNodiscard), typeName(f->resultTypeMask), pos(f));
  depth++;
  startLine("Parameters count = %d\n", int(f->parameters.size()));
  depth++;
  for (SQUnsignedInteger32 i = 0; i < f->parameters.size(); i++)
  {
    ParamDecl *p = f->parameters[i];
    startLine("Parameter #%d name = '%s', type = '%s'%s%s\n", int(i + 1), p->name, typeName(p->typeMask),
              p->isVararg ? "  (vararg)" : "", p->defaultValue() ? "  (has default)" : "");
    if (p->defaultValue())
      labelled("DefaultValue", p->defaultValue());
    if (p->destructuring)
      labelled("Destructuring", p->destructuring);
  }
  // The marker stands at the level of the parameters, so it has to be printed before depth drops
  // back.
  if (f->isVararg)
    startLine("Vararg...\n");
  depth -= 2;
  if (f->body)
    labelled("Body", f->body);
  else
  {
    // A missing body gets its line at the level where the "Body" label would stand.
    depth++;
    startLine("Body: <null>\n");
    depth--;
  }
}

// Each case casts by op, so op and the node's real type must agree. A case has to leave depth as
// it found it, or all later lines shift.
void IndentedTreeRenderer::visitNode(Node *node)
{
  switch (node->op)
  {
    case TO_BLOCK:
    {
      Block *b = static_cast<Block *>(node);
      startLine("Block isRoot = %d, isBody = %d%s\n", int(b->isRoot), int(b->isBody), pos(b));
      for (Statement *s : b->statements)
        child(s);
      break;
    }
    case TO_IF:
    {
      IfStatement *s = static_cast<IfStatement *>(node);
      startLine("IfStatement%s\n", pos(s));
      labelled("Condition", s->condition);
      labelled("ThenBranch", s->thenBranch);
      if (s->elseBranch)
        labelled("ElseBranch", s->elseBranch);
      break;
    }
    case TO_WHILE:
    {
      WhileStatement *s = static_cast<WhileStatement *>(node);
      startLine("WhileStatement%s\n", pos(s));
      labelled("Condition", s->condition);
      labelled("Body", s->body);
      break;
    }
    case TO_DOWHILE:
    {
      DoWhileStatement *s = static_cast<DoWhileStatement *>(node);
      startLine("DoWhileStatement%s\n", pos(s));
      labelled("Body", s->body);
      labelled("Condition", s->condition);
      break;
    }
    case TO_FOR:
    {
      ForStatement *s = static_cast<ForStatement *>(node);
      startLine("ForStatement%s\n", pos(s));
      if (s->initializer)
        labelled("Initializer", s->initializer);
      if (s->condition)
        labelled("Condition", s->condition);
      if (s->modifier)
        labelled("Modifier", s->modifier);
      labelled("Body", s->body);
      break;
    }
    case TO_FOREACH:
    {
      ForeachStatement *s = static_cast<ForeachStatement *>(node);
      startLine("ForeachStatement%s\n", pos(s));
      if (s->indexVariable)
        labelled("IndexVariable", s->indexVariable);
      labelled("ValueVariable", s->valueVariable);
      labelled("Container", s->container);
      labelled("Body", s->body);
      break;
    }
    case TO_RETURN:
    case TO_YIELD:
    case TO_THROW:
    {
      TerminateStatement *s = static_cast<TerminateStatement *>(node);
      const char *name = node->op == TO_RETURN ? "ReturnStatement" : node->op == TO_YIELD ? "YieldStatement"
                                                                                           : "ThrowStatement";
      startLine("%s%s\n", name, pos(s));
      if (s->argument)
        child(s->argument);
      break;
    }
    case TO_TRY:
    {
      TryStatement *s = static_cast<TryStatement *>(node);
      startLine("TryStatement%s\n", pos(s));
      labelled("TryBlock", s->tryBlock);
      // Catch clauses are not nodes, so depth is raised by hand here; each handler block then goes
      // one level below its clause line.
      depth++;
      for (const CatchClause &c : s->catches)
      {
        if (c.type)
          startLine("CatchBlock type = '%s' exceptionId = '%s'\n", c.type->name, c.exceptionId->name);
        else
          startLine("CatchBlock exceptionId = '%s'\n", c.exceptionId->name);
        child(c.handler);
      }
      depth--;
      break;
    }
    case TO_BREAK: startLine("BreakStatement%s\n", pos(node)); break;
    case TO_CONTINUE: startLine("ContinueStatement%s\n", pos(node)); break;
    case TO_EMPTY: startLine("EmptyStatement%s\n", pos(node)); break;
    case TO_DIRECTIVE: startLine("DirectiveStmt%s\n", pos(node)); break;
    case TO_EXPR_STMT:
      startLine("ExprStatement%s\n", pos(node));
      child(static_cast<ExprStatement *>(node)->expression);
      break;
    case TO_IMPORT:
    {
      ImportStmt *s = static_cast<ImportStmt *>(node);
      // The line is left open without a newline, so that the optional alias and the position can
      // follow through append.
      startLine("ImportStmt module '%s'", s->moduleName);
      if (s->moduleAlias)
        append(" as '%s'", s->moduleAlias);
      append("%s\n", pos(s));
      depth++;
      for (const ImportedName &n : s->names)
      {
        // Each imported name is put together in the same way: one startLine for the prefix, then
        // appends up to the newline.
        startLine("'%s'", n.name);
        if (n.alias)
          append(" as '%s'", n.alias);
        append("\n");
      }
      depth--;
      break;
    }
    case TO_ID: startLine("Id '%s'%s\n", static_cast<Id *>(node)->name, pos(node)); break;
    case TO_COMMA:
    {
      CommaExpr *e = static_cast<CommaExpr *>(node);
      startLine("CommaExpr%s\n", pos(e));
      for (SQUnsignedInteger32 i = 0; i < e->expressions.size(); i++)
      {
        // The numbered line comes one level below the list and the expression below that. Numbers
        // start at 1 while the index starts at 0.
        depth++;
        startLine("Expression #%d\n", int(i + 1));
        child(e->expressions[i]);
        depth--;
      }
      break;
    }
    case TO_LITERAL:
    {
      LiteralExpr *l = static_cast<LiteralExpr *>(node);
      switch (l->kind)
      {
        case LK_STRING:
          // The literal's text goes out in an append of its own, so a text longer than the 255
          // characters of one call is cut without losing the position and newline that follow.
          startLine("LiteralExpr LK_STRING ");
          append("\"%s\"", l->value.s ? l->value.s : "");
          append("%s\n", pos(l));
          break;
        case LK_INT: startLine("LiteralExpr LK_INT %lld%s\n", (long long)l->value.i, pos(l)); break;
        case LK_FLOAT: startLine("LiteralExpr LK_FLOAT %f%s\n", double(l->value.f), pos(l)); break;
        case LK_BOOL: startLine("LiteralExpr LK_BOOL %s%s\n", l->value.b ? "true" : "false", pos(l)); break;
        case LK_NULL: startLine("LiteralExpr LK_NULL%s\n", pos(l)); break;
        default: startLine("LiteralExpr <UNKNOWN_LITERAL>%s\n", pos(l)); break;
      }
      break;
    }
    case TO_BASE: startLine("BaseExpr%s\n", pos(node)); break;
    case TO_ROOT_TABLE_ACCESS: startLine("RootTableAccessExpr%s\n", pos(node)); break;
    case TO_CODE_BLOCK_EXPR:
      startLine("CodeBlockExpr%s\n", pos(node));
      child(static_cast<CodeBlockExpr *>(node)->block);
      break;
    case TO_INC:
    {
      IncExpr *e = static_cast<IncExpr *>(node);
      startLine("IncExpr %s '%s'%s\n", e->isPostfix == IF_POSTFIX ? "IF_POSTFIX" : "IF_PREFIX",
                e->diff < 0 ? "--" : "++", pos(e));
      child(e->argument);
      break;
    }
    case TO_ARRAY:
    {
      ArrayExpr *e = static_cast<ArrayExpr *>(node);
      startLine("ArrayExpr%s\n", pos(e));
      for (SQUnsignedInteger32 i = 0; i < e->elements.size(); i++)
      {
        depth++;
        startLine("Element #%d\n", int(i + 1));
        child(e->elements[i]);
        depth--;
      }
      break;
    }
    case TO_TABLE:
    {
      TableExpr *e = static_cast<TableExpr *>(node);
      startLine("TableExpr%s\n", pos(e));
      depth++;
      for (const TableMember &m : e->members)
      {
        // A table member is not a node either, so a "Field" line groups its key and value.
        startLine("Field\n");
        labelled("Key", m.key);
        labelled("Value", m.value);
      }
      depth--;
      break;
    }
    case TO_CLASS:
    {
      ClassExpr *e = static_cast<ClassExpr *>(node);
      startLine("ClassExpr%s\n", pos(e));
      if (e->key)
        labelled("Key", e->key);
      else
      {
        // The placeholder takes the level of the "Key" label, so classes with and without a key
        // have the same shape.
        depth++;
        startLine("Key: <anonymous>\n");
        depth--;
      }
      if (e->base)
        labelled("Base", e->base);
      depth++;
      startLine("Members\n");
      // Of a class member only the value is printed, without its key. The "Members" line appears
      // even when the list is empty.
      for (const TableMember &m : e->members)
        child(m.value);
      depth--;
      break;
    }
    case TO_FUNCTION: renderFunction(static_cast<FunctionExpr *>(node)); break;
    case TO_GETFIELD:
    {
      GetFieldExpr *e = static_cast<GetFieldExpr *>(node);
      startLine("GetFieldExpr '%s' fieldName = '%s'%s\n", e->isNullable ? "?." : ".", e->fieldName, pos(e));
      labelled("Receiver", e->receiver);
      break;
    }
    case TO_SETFIELD:
    {
      SetFieldExpr *e = static_cast<SetFieldExpr *>(node);
      startLine("SetFieldExpr '%s' fieldName = '%s'%s\n", e->isNullable ? "?." : ".", e->fieldName, pos(e));
      labelled("Receiver", e->receiver);
      labelled("Value", e->value);
      break;
    }
    case TO_GETSLOT:
    {
      GetSlotExpr *e = static_cast<GetSlotExpr *>(node);
      startLine("GetSlotExpr '%s'%s\n", e->isNullable ? "?[" : "[", pos(e));
      labelled("Receiver", e->receiver);
      labelled("Key", e->key);
      break;
    }
    case TO_SETSLOT:
    {
      SetSlotExpr *e = static_cast<SetSlotExpr *>(node);
      startLine("SetSlotExpr '%s'%s\n", e->isNullable ? "?[" : "[", pos(e));
      labelled("Receiver", e->receiver);
      labelled("Key", e->key);
      labelled("Value", e->value);
      break;
    }
    case TO_CALL:
    {
      CallExpr *e = static_cast<CallExpr *>(node);
      startLine("CallExpr%s\n", pos(e));
      labelled("Callee", e->callee);
      // Unlike the class members, the "Arguments" line is left out for a call without arguments.
      if (e->arguments.size())
      {
        depth++;
        startLine("Arguments\n");
        depth++;
        for (SQUnsignedInteger32 i = 0; i < e->arguments.size(); i++)
        {
          startLine("Argument #%d\n", int(i + 1));
          child(e->arguments[i]);
        }
        depth -= 2;
      }
      break;
    }
    case TO_TERNARY:
    {
      TerExpr *e = static_cast<TerExpr *>(node);
      startLine("TerExpr%s\n", pos(e));
      labelled("Condition", e->condition);
      labelled("TrueBranch", e->trueBranch);
      labelled("FalseBranch", e->falseBranch);
      break;
    }
    case TO_VAR:
    {
      VarDecl *d = static_cast<VarDecl *>(node);
      startLine("VarDecl '%s', name = '%s', type = '%s'%s\n", d->isAssignable ? "local" : "let", d->name,
                typeName(d->typeMask), pos(d));
      if (d->initializer)
        labelled("Initializer", d->initializer);
      break;
    }
    case TO_CONST:
    {
      ConstDecl *d = static_cast<ConstDecl *>(node);
      startLine("ConstDecl name = '%s', isGlobal = %d%s\n", d->name, int(d->isGlobal), pos(d));
      if (d->value)
        child(d->value);
      else
      {
        // The placeholder stands at the depth at which child would have printed the value.
        depth++;
        startLine("(null)\n");
        depth--;
      }
      break;
    }
    case TO_DECL_GROUP:
    {
      DeclGroup *d = static_cast<DeclGroup *>(node);
      startLine("DeclGroup%s\n", pos(d));
      for (VarDecl *v : d->declarations)
        child(v);
      break;
    }
    case TO_DESTRUCTURE:
    {
      DestructuringDecl *d = static_cast<DestructuringDecl *>(node);
      const char *type = d->destructuringType == DT_TABLE ? "table" : d->destructuringType == DT_ARRAY ? "array"
                                                                                                    : "unknown";
      startLine("DestructuringDecl type = '%s'%s\n", type, pos(d));
      if (d->initializer)
        labelled("Initializer", d->initializer);
      for (VarDecl *v : d->declarations)
        child(v);
      break;
    }
    case TO_ENUM:
    {
      EnumDecl *d = static_cast<EnumDecl *>(node);
      startLine("EnumDecl name = '%s', isGlobal = %d%s\n", d->name, int(d->isGlobal), pos(d));
      depth++;
      for (const EnumConst &c : d->constants)
      {
        startLine("Member '%s'\n", c.name);
        if (c.value)
          child(c.value);
        else
        {
          // The member line is at depth already, so its placeholder goes one further, where the
          // value would stand.
          depth++;
          startLine("(null)\n");
          depth--;
        }
      }
      depth--;
      break;
    }
    default:
      // Operators without a case of their own are told apart by op range, so binary ops must stay
      // between TO_NULLC and TO_MODEQ and unary ones between TO_NOT and TO_DELETE. An op outside
      // both gets an error line, and the walk goes on without its children.
      if (node->op >= TO_NULLC && node->op <= TO_MODEQ)
      {
        BinExpr *e = static_cast<BinExpr *>(node);
        startLine("BinExpr '%s'%s\n", operator_text(e->op), pos(e));
        labelled("Left", e->left);
        labelled("Right", e->right);
      }
      else if (node->op >= TO_NOT && node->op <= TO_DELETE && node->op != TO_CODE_BLOCK_EXPR)
      {
        UnExpr *e = static_cast<UnExpr *>(node);
        startLine("UnExpr '%s'%s\n", operator_text(e->op), pos(e));
        child(e->argument);
      }
      else
        startLine("ERROR: Unknown node type, op = %d%s\n", int(node->op), pos(node));
      break;
  }
}

} // namespace SQCompilation
