#pragma once
// The code generator: walks the syntax tree of one source and builds the
// prototype of its main function (and of every nested function) through
// the function state. One visitor per compilation, made by the compile
// driver in its "Codegen" arena.
#include <nuvel/compiler/ast.h>
#include <nuvel/compiler/funcState.h>
#include <nuvel/compiler/internedNames.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace SQCompilation
{

class CodeGenVisitor final : public Visitor
{
public:
  // bindings: a table of names the code may use as constants, or anything
  // else for none. mainFeatures: the language-feature word the main
  // function starts from (the default word as it was when parsing began).
  CodeGenVisitor(Arena *arena, const SQObject &bindings, SQVM *vm, const char *source_name, CompileContext *ctx,
                 SQUnsignedInteger mainFeatures);
  ~CodeGenVisitor() override;
  CodeGenVisitor(const CodeGenVisitor &) = delete;
  CodeGenVisitor &operator=(const CodeGenVisitor &) = delete;

  // The main function's prototype into out; false (out untouched) after a
  // compile error.
  bool generate(Block *root, SQObjectPtr &out);
  // generate in steps, for a file whose statements come one at a time:
  // beginProgram with the root block, programStatement for each of its
  // statements in order, endProgram with the root block's end line. Each
  // answers false after a compile error, and nothing more may follow then.
  // The main function's named locals so far (their declarations are read
  // by later statements).
  bool beginProgram(Block *root);
  // While held, the generator's reports (through its context) and the
  // documentation texts it registers wait; sent, they reach the outlets
  // and the shared state's documentation table in their order; dropped,
  // they never do (a file whose parse fails later generates nothing).
  void holdOutputs();
  // The tree's texts are interned strings' bytes (Parser::keepTextsAsStrings),
  // so a name's string is found from its text without a table.
  void readTextsAsStrings() { names_.readTextsAsStrings(); }
  void sendHeldOutputs();
  void dropHeldOutputs();
  bool programStatement(Statement *statement);
  bool endProgram(SQInteger lineEnd, SQObjectPtr &out);
  SQInteger programSlotCount() const;
  // A named local of the main function whose declaration was `from` now
  // reads `to` (a copy of the parts later statements look at); false when
  // no local holds `from`.
  bool replaceProgramDeclaration(const Node *from, const Node *to);
  // One nested function's prototype. With constDefaults the default values
  // are evaluated at compile time into defaults, else left as targets of
  // the enclosing function.
  SQObjectPtr generateFunction(FunctionExpr *f, bool constDefaults, SQObjectPtrVec *defaults);
  // A closure of a function used inside a constant expression.
  SQObjectPtr evaluateConstFunction(FunctionExpr *f);

  // Constants: scoped ones (innermost first, the bindings last), then the
  // VM's constant table.
  bool findConstant(const SQObject &name, SQObjectPtr &out);
  bool findScopedConstant(const SQObject &name, SQObjectPtr &out);
  bool findVMConstant(const SQObject &name, SQObjectPtr &out);
  bool isConstantName(const SQObject &name);
  // name: a text of the tree (its answer is kept by address).
  bool isTypeMethodName(const char *name) const;
  bool typeMethodNamesHave(SQString *name) const;
  // After code ran at compile time: the type classes may have changed.
  void forgetTypeMethodAnswers()
  {
    names_.forgetTypeMethodAnswers();
    typeMethodNames_.Null();
  }

  SQVM *vm() const { return vm_; }
  SQSharedState *sharedState() const { return ss_; }
  FunctionState *functionState() const { return fs_; }
  CompileContext *context() const { return ctx_; }

  void visitUnExpr(UnExpr *e) override;
  void visitCodeBlockExpr(CodeBlockExpr *e) override;
  void visitBinExpr(BinExpr *e) override;
  void visitTerExpr(TerExpr *e) override;
  void visitCallExpr(CallExpr *e) override;
  void visitId(Id *e) override;
  void visitGetFieldExpr(GetFieldExpr *e) override;
  void visitGetSlotExpr(GetSlotExpr *e) override;
  void visitBaseExpr(BaseExpr *e) override;
  void visitRootTableAccessExpr(RootTableAccessExpr *e) override;
  void visitLiteralExpr(LiteralExpr *e) override;
  void visitFunctionExpr(FunctionExpr *e) override;
  void visitIncExpr(IncExpr *e) override;
  void visitArrayExpr(ArrayExpr *e) override;
  void visitTableExpr(TableExpr *e) override;
  void visitClassExpr(ClassExpr *e) override;
  void visitCommaExpr(CommaExpr *e) override;
  void visitBlock(Block *s) override;
  void visitReturnStatement(ReturnStatement *s) override;
  void visitIfStatement(IfStatement *s) override;
  void visitWhileStatement(WhileStatement *s) override;
  void visitDoWhileStatement(DoWhileStatement *s) override;
  void visitForStatement(ForStatement *s) override;
  void visitForeachStatement(ForeachStatement *s) override;
  void visitSwitchStatement(SwitchStatement *s) override;
  void visitTryStatement(TryStatement *s) override;
  void visitBreakStatement(BreakStatement *s) override;
  void visitContinueStatement(ContinueStatement *s) override;
  void visitYieldStatement(YieldStatement *s) override;
  void visitThrowStatement(ThrowStatement *s) override;
  void visitExprStatement(ExprStatement *s) override;
  void visitVarDecl(VarDecl *d) override;
  void visitParamDecl(ParamDecl *d) override;
  void visitConstDecl(ConstDecl *d) override;
  void visitEnumDecl(EnumDecl *d) override;
  void visitDeclGroup(DeclGroup *d) override;
  void visitDestructuringDecl(DestructuringDecl *d) override;
  void visitDirectiveStmt(DirectiveStmt *s) override;
  void visitImportStmt(ImportStmt *) override {}
  void visitEmptyStatement(EmptyStatement *) override {}
  // Node kinds this generator does not produce code for refuse with a
  // compile error instead of emitting nothing.
  void visitNode(Node *n) override;

  // Evaluates an expression into a new target: folded when constant, a
  // static memo when pure and costly inside a loop or function, frozen
  // when a new container under auto-freeze. True when it was found pure
  // or constant; without wantPurity a function in the main function is not
  // scored (the answer then says nothing about it).
  bool visitForValue(Expr *e, bool wantPurity = false);
  // visitForValue's first half: true when e was loaded as a constant or a
  // static memo; otherwise false, with e scored and nothing emitted
  bool emitFoldedOrMemo(Expr *e, bool wantPurity, SQInt32 &score);
  // Visits with the reference-mode flag set: an access leaves object and
  // key as two targets, an outer name leaves nothing.
  void visitAsReference(Expr *e);
  // Plain dispatch with the reference-mode flag cleared.
  void dispatch(Node *n);
  // Dispatch of an expression whose value nothing reads (a statement, a
  // for step, a comma operand before the last): a postfix step there needs
  // no copy of the old value. The caller still pops or discards the target.
  void dispatchForEffect(Expr *e);

  // Loads of a constant value into target t (-1: a new temporary).
  void emitLoadConstant(SQInteger t, const SQObject &value);
  void emitLoadInteger(SQInteger value, SQInteger t);
  void emitLoadFloat(SQInteger t, SQFloat value);

  // Throws when name may not be declared here.
  void checkDeclarationConflict(const Node *node, const SQObject &name, const char *kind, bool scopedConstantsOnly);

private:
  // What a store's target names.
  struct StoreTarget
  {
    enum Kind
    {
      NONE,
      LOCAL,
      OUTER,
      ACCESS,
      BASE_ACCESS
    } kind = NONE;
    SQInteger index = -1; // the local's slot or the outer index
    DeclInfo decl;
  };

  // What entering a breakable construct remembered.
  struct Breakable
  {
    SQUnsignedInteger32 breaks;
    SQUnsignedInteger32 continues;
    bool loop;
  };

  struct Scope
  {
    SQInteger capturedCount = 0;
    SQInteger stackSize = 0;
  };

  // Opening answers the enclosing scope's record, which closing restores.
  Scope openScope();
  void closeScope(const Scope &saved, bool withClose);
  // CLOSE for the captured locals above size, when there are any (what
  // leaving a block by a jump needs).
  void closeCapturedAbove(SQInteger size);
  // The outer index an identifier resolves to, -1 when it names the
  // function itself, a local or nothing captured.
  SQInteger outerIndexOf(Id *id);
  void addStatementLine(const Node *n);
  void addExpressionLine(const Node *n);
  // The interned string of a text of the tree.
  SQObjectPtr name(const char *text) { return SQObjectPtr(names_.get(text)); }
  // A string literal's value, every byte of it.
  SQObjectPtr literalText(const LiteralExpr *e) { return SQObjectPtr(names_.get(e->value.s, e->length)); }
  // The interned string of any other text (the generator's own names, the
  // source name, documentation texts).
  SQObjectPtr plainName(const char *text) { return SQObjectPtr(ss_, text, -1); }
  SQInteger stringLiteral(const char *text);
  void registerDocString(const SQObject &key, const char *text);
  // PATCH_DOCOBJ for the object just created in t, when there is a text.
  void emitObjectDoc(SQInteger t, const char *text);
  void emitMembers(TableExpr *e, bool isClass);
  // A member key as the duplicate check compares it; what 0 is no key.
  struct MemberKey
  {
    unsigned what = 0; // 1 named text, 2 literal text, 3 + kind other literals
    uint64_t value = 0; // the interned text or the literal's bits
  };
  // The keys seen so far in one table or class literal: a hash set, so a
  // literal of n members is checked in n steps, not n * n / 2.
  struct MemberKeySet
  {
    explicit MemberKeySet(SQUnsignedInteger32 members);
    MemberKey *slots;
    SQUnsignedInteger32 mask;
    MemberKey small[16];
    std::vector<MemberKey> big;
  };
  MemberKey memberKey(const TableMember &m);
  void checkDuplicateKey(const TableMember &m, MemberKeySet &seen);
  // The global-declaration flag of a global const or enum.
  bool globalDeclFlag(bool isGlobal) const;
  SQTable *constantDestination(bool isGlobal);
  void emitUnary(UnExpr *e, SQOpcode op);
  void emitAwait(UnExpr *e);
  void emitInlineConstant(Expr *e);
  void emitShortCircuit(BinExpr *e, SQOpcode op);
  void emitBinary(BinExpr *e, SQOpcode op, unsigned a3);
  // Loads the member of an immutable constant table for receiver.field;
  // false when the access must be generated.
  bool foldConstantField(GetFieldExpr *e);
  bool isFastCallee(Expr *callee, SQInteger nargs);

  // Folding, static memos and purity scores.
  bool resolveDecl(Id *id, DeclInfo &info);
  bool isConstantExpression(Expr *e);
  void emitConstantValue(Expr *e);
  void emitStaticMemo(Expr *e, bool automatic);
  void emitExplicitStaticMemo(UnExpr *e);
  // 0: not cacheable (failingNode_ then names the cause).
  SQInt32 staticScore(Expr *e);
  SQInt32 callScore(CallExpr *c);
  SQInt32 failScore(const Node *n);
  bool isPureFunctionCall(Id *callee);
  bool isPureTypeMethodCall(GetFieldExpr *callee);
  SQInt32 slotScore(GetSlotExpr *e);
  bool isPureConstantName(Id *id);
  bool isPureValue(const SQObject &value, SQInteger depth);
  // The index of the type class a value of e belongs to, -1 when unknown.
  SQInteger staticTypeOf(Expr *e);
  SQInteger typeClassOf(const SQObject &value, bool constant) const;
  Expr *skipFreezeWrappers(Expr *e);

  // Jumps and breakable constructs.
  void patchJumpTo(SQInteger pos, SQInteger target);
  SQInteger emitJump(SQOpcode op, SQInteger a0, unsigned a2);
  void emitJumpBack(SQInteger target);
  Breakable enterBreakable(bool loop);
  void resolveJumps(SQVector<SQInteger> &list, SQUnsignedInteger32 from, SQInteger target);
  void leaveBreakable(const Breakable &b, SQInteger continueTarget, SQInteger breakTarget);
  void dispatchInScope(Node *n);
  void adjustJumpTrapCounts(SQInteger n);
  // POPTRAP for the traps, CLOSE for the captured locals of the construct
  // left, and a placeholder JMP recorded in list.
  void emitLeaveJump(SQInteger traps, SQVector<SQInteger> &list);

  // Stores.
  bool hasConstantKey(Expr *x) const;
  StoreTarget classifyStoreTarget(Expr *x);
  void emitConstantKeyStore(GetFieldExpr *x, Expr *value, SQOpcode op);
  void emitAssign(BinExpr *e);
  void emitCompoundAssign(BinExpr *e);
  void emitNewSlot(BinExpr *e);
  void emitDelete(UnExpr *e);

  // Static types (type masks, ~0 for unknown), cached per node.
  SQUnsignedInteger32 inferType(Expr *e);
  SQUnsignedInteger32 computeType(Expr *e);
  SQUnsignedInteger32 inferIdType(Id *id);
  SQUnsignedInteger32 inferCallType(CallExpr *c);
  // Known flag, async, native and class flags, the declared result mask in
  // the upper half.
  uint64_t calleeInfo(Expr *callee);
  // True when value is known to fit declared; false when undecided; a
  // proven mismatch or a Future where no instance may go is a compile
  // error at errorNode.
  bool checkAssignmentType(const Node *errorNode, Expr *value, SQInt32 declared);
  // The static check, and CHECK_TYPE on slot when it cannot decide.
  void emitTypeCheck(const Node *errorNode, Expr *value, SQInteger slot, SQInt32 mask);
  // `return c ? a : b` as two returns; false where the general form must stay
  // (the argument is then not visited yet)
  bool emitSplitReturn(ReturnStatement *s, SQInteger start);
  void warnRedundantAwait(UnExpr *e);
  void warnAsyncReturnFuture(ReturnStatement *s);
  // Throws the local form of the slot-limit error when no slot is left.
  void checkLocalSlot(VarDecl *d);
  // A new target holding the value of a target that may be a named local.
  void copyIfNamedLocal();

  // After a compile error: no function is being generated any longer.
  void abandonProgram();

  FunctionState *fs_ = nullptr;
  FunctionState *childFs_ = nullptr;
  // The main function while a program is generated, its scope and the slot
  // count its statements start from.
  std::unique_ptr<FunctionState> main_;
  struct HeldDoc
  {
    SQObjectPtr key;
    const char *text;
  };
  bool holdDocs_ = false;
  std::vector<HeldDoc> heldDocs_;
  Scope programScope_;
  SQInteger programStack_ = 0;
  SQVM *vm_;
  SQSharedState *ss_;
  // a cache: const members fill it too
  mutable InternedNames names_;
  // The member names of the type classes (a table of them as keys), made
  // when first asked, dropped with the answers kept in names_.
  mutable SQObjectPtr typeMethodNames_;
  SQObjectPtr collectTypeMethodNames() const;
  Scope scope_;
  SQObjectPtrVec scopedConstants_;
  bool referenceMode_ = false;
  bool staticMemo_ = false;
  bool scoreAutoFreeze_ = false;
  // set by dispatchForEffect for the step expression it dispatches; read
  // and cleared by that expression before anything inside it is visited
  bool incValueUnused_ = false;
  const Node *failingNode_ = nullptr;
  SQInteger repeatDepth_ = 0;
  const char *sourceName_;
  Arena *arena_;
  SQInteger lastDeclaredSlot_ = -1;
  CompileContext *ctx_;
  SQUnsignedInteger mainFeatures_;
};

// Unwraps parentheses.
Expr *skip_parens(Expr *e);

} // namespace SQCompilation
