// The code generator's frame: construction, the main function and nested
// functions, scopes and blocks, directives, documentation texts, line
// information, expression statements and return.
#include "codeGenInternal.h"

#include <nuvel/compiler/codeGen.h>
#include <nuvel/compiler/constGen.h>
#include <nuvel/compiler/optimizer.h>
#include <nuvel/compiler/parser.h>

#include <nuvel/closure.h>
#include <nuvel/funcProto.h>
#include <nuvel/sharedState.h>
#include <nuvel/table.h>

#include <charconv>
#include <cstring>

namespace SQCompilation
{

namespace
{
// The parameter type mask of "this" in nested functions: null, table,
// userdata, class, instance.
constexpr SQInt32 NESTED_THIS_MASK = 0xC0A1;

void finish_function(FunctionState *fs)
{
  if (fs->langFeatures & LF_DISABLE_OPTIMIZER)
    return;
  BytecodeOptimizer(fs).optimize();
  fs->scanPurity();
}
} // namespace

Expr *skip_parens(Expr *e)
{
  while (e && e->op == TO_PAREN)
    e = static_cast<UnExpr *>(e)->argument;
  return e;
}

CodeGenVisitor::CodeGenVisitor(Arena *arena, const SQObject &bindings, SQVM *vm, const char *source_name,
                               CompileContext *ctx, SQUnsignedInteger mainFeatures)
  : vm_(vm), ss_(ctx->sharedState), names_(ctx->sharedState), scopedConstants_(ctx->sharedState->allocCtx), sourceName_(source_name),
    arena_(arena), ctx_(ctx), mainFeatures_(mainFeatures)
{
  if (bindings.tag == OT_TABLE)
    scopedConstants_.push_back(SQObjectPtr(bindings));
}

CodeGenVisitor::~CodeGenVisitor() = default;

bool CodeGenVisitor::generate(Block *root, SQObjectPtr &out)
{
  if (!beginProgram(root))
    return false;
  for (Statement *st : root->statements)
    if (!programStatement(st))
      return false;
  return endProgram(root->lineEnd, out);
}

bool CodeGenVisitor::beginProgram(Block *root)
{
  main_ = std::make_unique<FunctionState>(ss_, nullptr, ctx_);
  FunctionState &main = *main_;
  try
  {
    fs_ = &main;
    childFs_ = nullptr;
    main.langFeatures = mainFeatures_;
    main.name = plainName("__main__");
    main.addParameter(plainName("this"), 1);
    // The interpreter checks every extra argument against the mask of the
    // variable-arguments parameter, so the array mask would refuse any
    // argument passed to a compiled script: vargv accepts every type.
    main.addParameter(plainName("vargv"), -1);
    main.varParams = true;
    main.sourceName = plainName(sourceName_ ? sourceName_ : "");
    programStack_ = main.slotCount();
    // the root block as visitBlock opens it
    addStatementLine(root);
    programScope_ = openScope();
    return true;
  }
  catch (CompilerError &)
  {
    abandonProgram();
    return false;
  }
}

bool CodeGenVisitor::programStatement(Statement *statement)
{
  try
  {
    dispatch(statement);
    fs_->fusionEnabled = false;
    return true;
  }
  catch (CompilerError &)
  {
    abandonProgram();
    return false;
  }
}

SQInteger CodeGenVisitor::programSlotCount() const { return main_ ? main_->slotCount() : 0; }

bool CodeGenVisitor::replaceProgramDeclaration(const Node *from, const Node *to)
{
  if (!main_)
    return false;
  for (SQUnsignedInteger32 i = SQUnsignedInteger32(main_->slotCount()); i-- > 0;)
    if (main_->localDecls[i].initializer == from)
    {
      main_->localDecls[i].initializer = to;
      return true;
    }
  return false;
}

bool CodeGenVisitor::endProgram(SQInteger lineEnd, SQObjectPtr &out)
{
  FunctionState &main = *main_;
  try
  {
    closeScope(programScope_, false);
    main.trimSlots(programStack_);
    main.addLineInfo(lineEnd, true, true);
    main.emit(_OP_RETURN, SQ_NO_TARGET);
    finish_function(&main);
    main.trimSlots(0);
    SQObjectPtr proto(main.buildProto());
    out = proto;
    fs_ = nullptr;
    main_.reset();
    return true;
  }
  catch (CompilerError &)
  {
    abandonProgram();
    return false;
  }
}

void CodeGenVisitor::abandonProgram()
{
  fs_ = nullptr;
  childFs_ = nullptr;
  main_.reset();
}

namespace
{
// The line of a name that the prototype of this source name makes again
// exactly, else 0: "(<base>:<line>)" whole (not cut at 255 bytes), the
// line above 0 written without leading zeros.
SQInt32 anonymous_name_line(const char *text, const SQObjectPtr &source)
{
  if (!text || text[0] != '(' || source.tag != OT_STRING)
    return 0;
  const char *base = sq_source_base_name(source.val.pString->Chars());
  const size_t baseLength = strlen(base), length = strlen(text);
  const char *digits = text + 1 + baseLength + 1;
  if (length >= SQ_ANONYMOUS_NAME_BUFFER || length < baseLength + 4 || memcmp(text + 1, base, baseLength) != 0 ||
      digits[-1] != ':' || digits[0] < '1' || digits[0] > '9')
    return 0;
  SQInt32 line = 0;
  auto [end, error] = std::from_chars(digits, text + length, line);
  return error == std::errc() && end == text + length - 1 && *end == ')' ? line : 0;
}
} // namespace

SQObjectPtr CodeGenVisitor::generateFunction(FunctionExpr *f, bool constDefaults, SQObjectPtrVec *defaults)
{
  repeatDepth_++;
  if (f->hoistingLevel == 0 && f->lineStart > 0)
    fs_->addLineInfo(f->lineStart, false, false);
  FunctionState *savedChild = childFs_;
  FunctionState *child = fs_->pushChild();
  childFs_ = child;
  child->sourceName = plainName(f->sourceName ? f->sourceName : (sourceName_ ? sourceName_ : ""));
  // A function's own name is asked for once: the string table alone gives
  // the same string without a lasting entry among the interned names. An
  // anonymous function's name, one string per function, is left to the
  // prototype to make when something asks (no identifier can equal it, so
  // none of the function's own-name checks can miss it).
  if (SQInt32 line = anonymous_name_line(f->name, child->sourceName))
    child->anonymousLine = line;
  else if (f->name)
    child->name = SQObjectPtr(SQString::Create(ss_, f->name, -1));
  child->varParams = f->isVararg;
  child->isPure = f->isPure;
  child->nodiscard = f->isNodiscard;
  if (f->isAsync)
    child->isAsync = child->isGenerator = true;
  child->resultTypeMask = SQInt32(f->resultTypeMask);
  child->addParameter(plainName("this"), NESTED_THIS_MASK);

  SQInteger enclosingDefaults = 0;
  for (ParamDecl *p : f->parameters)
  {
    if (child->slotCount() > SQ_MAX_FUNC_STACK_SLOTS - 1)
      ctx_->throwNodeError(p,
                           "too many function stack slots: cannot allocate parameter '%s' at slot %d; bytecode "
                           "supports at most %d slots per function",
                           p->name, int(child->slotCount()), int(SQ_MAX_FUNC_STACK_SLOTS));
    child->addParameter(name(p->name), SQInt32(p->typeMask));
    if (constDefaults)
    {
      if (p->defaultValue())
      {
        ConstGenVisitor evaluator(ctx_, vm_, fs_, this);
        evaluator.evaluate(p->defaultValue());
        defaults->push_back(evaluator.result());
        child->defaultParams.push_back(-1);
      }
    }
    else
    {
      dispatch(p);
      if (p->defaultValue())
      {
        child->defaultParams.push_back(fs_->topTarget());
        enclosingDefaults++;
      }
    }
  }
  for (SQInteger i = 0; i < enclosingDefaults; i++)
    fs_->popTarget();

  fs_ = child;
  childFs_ = nullptr;
  for (ParamDecl *p : f->parameters)
    if (p->destructuring)
      dispatch(p->destructuring);
  if (f->body->lineStart > 0)
    child->addLineInfo(f->body->lineStart, true, false);
  dispatch(f->body);

  fs_ = child->parent;
  childFs_ = child;
  child->addLineInfo(f->body->lineEnd, true, true);
  child->emit(_OP_RETURN, SQ_NO_TARGET);
  finish_function(child);
  child->trimSlots(0);
  child->hoistingLevel = f->hoistingLevel;
  SQObjectPtr proto(child->buildProto());
  fs_->popChild();
  childFs_ = savedChild;
  registerDocString(SQObjectPtr(SQUserPointer(proto.val.pFunctionProto)), f->docstring);
  repeatDepth_--;
  return proto;
}

SQObjectPtr CodeGenVisitor::evaluateConstFunction(FunctionExpr *f)
{
  SQObjectPtrVec defaults(ss_->allocCtx);
  SQObjectPtr proto = generateFunction(f, true, &defaults);
  SQFunctionProto *p = proto.val.pFunctionProto;
  if (p->nOuterValues > 0)
    ctx_->throwNodeError(f, "const function cannot have outer variables");
  SQObjectPtr closure(SQClosure::Create(ss_, p));
  for (SQUnsignedInteger32 i = 0; i < defaults.size() && SQInt32(i) < p->nDefaultParams; i++)
    closure.val.pClosure->defaultParams[i] = defaults[i];
  return closure;
}

void CodeGenVisitor::visitFunctionExpr(FunctionExpr *e)
{
  bool savedMemo = staticMemo_;
  staticMemo_ = false;
  SQObjectPtr proto = generateFunction(e, false, nullptr);
  fs_->functions.push_back(proto);
  SQInteger t = fs_->pushTarget();
  fs_->emit(_OP_CLOSURE, unsigned(t), SQInt32(fs_->functions.size() - 1), e->isLambda ? 1 : 0, 0);
  staticMemo_ = savedMemo;
}

// Scopes and blocks

CodeGenVisitor::Scope CodeGenVisitor::openScope()
{
  Scope saved = scope_;
  scope_.capturedCount = fs_->capturedCount;
  scope_.stackSize = fs_->slotCount();
  scopedConstants_.push_back(SQObjectPtr());
  return saved;
}

void CodeGenVisitor::closeScope(const Scope &saved, bool withClose)
{
  if (fs_->slotCount() != scope_.stackSize)
  {
    SQInteger captured = fs_->capturedCount;
    fs_->trimSlots(scope_.stackSize);
    if (withClose && captured != fs_->capturedCount)
      fs_->emit(_OP_CLOSE, 0, SQInt32(scope_.stackSize));
  }
  scope_ = saved;
  scopedConstants_.pop_back();
}

void CodeGenVisitor::closeCapturedAbove(SQInteger size)
{
  if (fs_->slotCount() != size && fs_->countCapturedFrom(size) > 0)
    fs_->emit(_OP_CLOSE, 0, SQInt32(size));
}

void CodeGenVisitor::visitBlock(Block *s)
{
  addStatementLine(s);
  Scope saved = openScope();
  for (Statement *st : s->statements)
  {
    dispatch(st);
    fs_->fusionEnabled = false;
  }
  closeScope(saved, !(s->isBody || s->isRoot));
}

void CodeGenVisitor::visitDirectiveStmt(DirectiveStmt *s)
{
  fs_->langFeatures = (fs_->langFeatures | s->setFlags) & ~SQUnsignedInteger(s->clearFlags);
  if (s->applyToDefault)
    ss_->defaultLangFeatures = (ss_->defaultLangFeatures | s->setFlags) & ~SQUnsignedInteger(s->clearFlags);
}

void CodeGenVisitor::visitNode(Node *n)
{
  ctx_->throwNodeError(n, "code generation for '%s' is not implemented", node_op_name(n->op));
}

// Dispatch

void CodeGenVisitor::dispatch(Node *n)
{
  bool saved = referenceMode_;
  referenceMode_ = false;
  // the kinds most nodes are, straight to their slot; the rest as the
  // tree's visit sends them
  switch (n->op)
  {
    case TO_ID: visitId(static_cast<Id *>(n)); break;
    case TO_LITERAL: visitLiteralExpr(static_cast<LiteralExpr *>(n)); break;
    case TO_GETFIELD: visitGetFieldExpr(static_cast<GetFieldExpr *>(n)); break;
    case TO_CALL: visitCallExpr(static_cast<CallExpr *>(n)); break;
    case TO_EXPR_STMT: visitExprStatement(static_cast<ExprStatement *>(n)); break;
    case TO_VAR: visitVarDecl(static_cast<VarDecl *>(n)); break;
    case TO_BLOCK: visitBlock(static_cast<Block *>(n)); break;
    case TO_RETURN: visitReturnStatement(static_cast<ReturnStatement *>(n)); break;
    case TO_IF: visitIfStatement(static_cast<IfStatement *>(n)); break;
    default:
      if (n->op >= TO_NULLC && n->op <= TO_MODEQ)
        visitBinExpr(static_cast<BinExpr *>(n));
      else
        n->visit(this);
  }
  referenceMode_ = saved;
}

void CodeGenVisitor::visitAsReference(Expr *e)
{
  bool saved = referenceMode_;
  referenceMode_ = true;
  e->visit(this);
  referenceMode_ = saved;
}

// Line information and documentation

void CodeGenVisitor::addStatementLine(const Node *n)
{
  if (n->lineStart > 0)
    fs_->addLineInfo(n->lineStart, true, false);
}

void CodeGenVisitor::addExpressionLine(const Node *n)
{
  if (ss_->lineInfoInExpressions && n->lineStart > 0)
    fs_->addLineInfo(n->lineStart, false, false);
}

void CodeGenVisitor::registerDocString(const SQObject &key, const char *text)
{
  if (!text || ss_->docObjects.tag != OT_TABLE)
    return;
  if (holdDocs_)
  {
    heldDocs_.push_back(HeldDoc{SQObjectPtr(key), text});
    return;
  }
  ss_->docObjects.val.pTable->NewSlot(key, plainName(text));
}

void CodeGenVisitor::holdOutputs()
{
  holdDocs_ = true;
  ctx_->holdReports();
}

void CodeGenVisitor::sendHeldOutputs()
{
  holdDocs_ = false;
  for (const HeldDoc &d : heldDocs_)
    registerDocString(d.key, d.text);
  heldDocs_.clear();
  ctx_->sendHeldReports();
}

void CodeGenVisitor::dropHeldOutputs()
{
  holdDocs_ = false;
  heldDocs_.clear();
  ctx_->dropHeldReports();
}

SQInteger CodeGenVisitor::stringLiteral(const char *text)
{
  return fs_->findOrAddLiteral(name(text), SQ_NO_LITERAL_LIMIT);
}

// Statements

void CodeGenVisitor::visitExprStatement(ExprStatement *s)
{
  addStatementLine(s);
  dispatchForEffect(s->expression);
  fs_->discardTarget();
}

void CodeGenVisitor::visitReturnStatement(ReturnStatement *s)
{
  addStatementLine(s);
  SQInteger start = fs_->instructionCount();
  if (emitSplitReturn(s, start))
    return;
  if (s->argument)
    visitForValue(s->argument);

  if (!fs_->blockResultTargets.empty())
  {
    // a return inside a code-block expression sets its value and leaves it
    SQInteger traps = fs_->breakTargets.empty() ? 0 : fs_->breakTargets.top();
    if (traps > 0)
      fs_->emit(_OP_POPTRAP, unsigned(traps));
    SQInteger r = fs_->blockResultTargets.top();
    if (s->argument)
      fs_->emit(_OP_MOVE, unsigned(r), SQInt32(fs_->popTarget()));
    else
      fs_->emit(_OP_LOADNULLS, unsigned(r), 1);
    closeCapturedAbove(fs_->blockStackSizes.top());
    fs_->emit(_OP_JMP, 0, UNRESOLVED_JUMP);
    fs_->unresolvedBreaks.push_back(fs_->instructionCount() - 1);
    return;
  }

  if (fs_->trapCount > 0)
    fs_->emit(_OP_POPTRAP, unsigned(fs_->trapCount));
  if (s->argument)
  {
    fs_->returnMark = start;
    SQInteger e = fs_->popTarget();
    if (!fs_->isGenerator)
      emitTypeCheck(s, s->argument, e, fs_->resultTypeMask);
    warnAsyncReturnFuture(s);
    fs_->emit(_OP_RETURN, 1, SQInt32(e));
    return;
  }
  if ((fs_->resultTypeMask & 1) || fs_->isGenerator)
  {
    fs_->returnMark = -1;
    fs_->emit(_OP_RETURN, SQ_NO_TARGET);
    return;
  }
  ctx_->throwNodeError(s, "Return type differs from the declared type");
}

// Each branch of `return c ? a : b` returns its own value: the branch taken
// needs no move into a shared result and no jump over the other, and a call
// in either branch can become a tail call, as in `if (c) return a; return b`.
// Only where the return has nothing else to do: no code-block result, no
// trap to pop, no declared result type to check, not async; a constant or
// a static memo of the whole expression is returned as one value.
bool CodeGenVisitor::emitSplitReturn(ReturnStatement *s, SQInteger start)
{
  if (!s->argument || skip_parens(s->argument)->op != TO_TERNARY || !fs_->blockResultTargets.empty() ||
      fs_->trapCount > 0 || fs_->resultTypeMask != -1 || fs_->isAsync)
    return false;
  SQInt32 score = 0;
  if (emitFoldedOrMemo(s->argument, false, score))
  {
    // the value is in its target already: the general return follows
    fs_->returnMark = start;
    fs_->emit(_OP_RETURN, 1, SQInt32(fs_->popTarget()));
    return true;
  }
  TerExpr *e = static_cast<TerExpr *>(skip_parens(s->argument));
  addExpressionLine(e);
  dispatch(e->condition);
  fs_->emit(_OP_JZ, unsigned(fs_->popTarget()), 0, 0, 0);
  SQInteger jz = fs_->instructionCount() - 1;
  for (Expr *branch : {e->trueBranch, e->falseBranch})
  {
    if (branch == e->falseBranch)
    {
      fs_->patchOperand(jz, 1, SQInt32(fs_->instructionCount() - jz - 1));
      fs_->fusionEnabled = false;
    }
    visitForValue(branch);
    fs_->returnMark = start;
    fs_->emit(_OP_RETURN, 1, SQInt32(fs_->popTarget()));
  }
  return true;
}

} // namespace SQCompilation
