// Closure hoisting over a parsed tree (see closureHoisting.h).
//
// One walk keeps, for every function body, class body and the file, the
// names visible at the current point in the order the code generator
// declares them (a local becomes visible after its initializer, block
// locals end with their block). Each identifier is resolved there as the
// generator will resolve it, and every function it crosses on the way to
// its declaration learns the depth of that declaration. When a function's
// walk ends, those depths say how far out its creation may move: to the
// outermost body whose locals it does not need, just before the top-level
// statement being walked there, so that everything it uses is declared
// before it. The moved nodes are then declared there and their old places
// replaced by references.
#include <nuvel/compiler/closureHoisting.h>

#include <nuvel/nuvel.h>
#include <nuvel/sharedState.h>

#include <cassert>
#include <cstdio>
#include <cstring>

namespace SQCompilation
{

namespace
{
// A body never gets more than this many named locals through hoisting.
constexpr SQUnsignedInteger32 MAX_VISIBLE_NAMES = 200;

uint64_t name_hash(const char *s)
{
  uint64_t h = 0;
  for (; *s; s++)
    h = h * 31 + static_cast<unsigned char>(*s);
  return h;
}

const char g_tombstone = 0;

// A set of names compared by content, in open addressing over arena slots
// (old slot arrays stay in the arena until it goes).
class NameSet
{
public:
  explicit NameSet(Arena *a) : arena_(a) {}

  SQUnsignedInteger32 size() const { return live_; }
  bool has(const char *n) const { return find(n) != NONE; }
  // Whether it was missing.
  bool add(const char *n)
  {
    if (has(n))
      return false;
    if ((used_ + 1) * 4 > capacity_ * 3)
      rehash();
    SQUnsignedInteger32 mask = capacity_ - 1;
    for (SQUnsignedInteger32 i = SQUnsignedInteger32(name_hash(n)) & mask;; i = (i + 1) & mask)
      if (!slots_[i] || slots_[i] == &g_tombstone)
      {
        if (!slots_[i])
          used_++;
        slots_[i] = n;
        live_++;
        return true;
      }
  }
  // Whether it was there.
  bool remove(const char *n)
  {
    SQUnsignedInteger32 i = find(n);
    if (i == NONE)
      return false;
    slots_[i] = &g_tombstone;
    live_--;
    return true;
  }
  void clear()
  {
    if (used_)
      memset(static_cast<void *>(slots_), 0, sizeof(const char *) * capacity_);
    used_ = live_ = 0;
  }

private:
  static constexpr SQUnsignedInteger32 NONE = ~0u;

  SQUnsignedInteger32 find(const char *n) const
  {
    if (!capacity_)
      return NONE;
    SQUnsignedInteger32 mask = capacity_ - 1;
    for (SQUnsignedInteger32 i = SQUnsignedInteger32(name_hash(n)) & mask;; i = (i + 1) & mask)
    {
      const char *s = slots_[i];
      if (!s)
        return NONE;
      if (s != &g_tombstone && strcmp(s, n) == 0)
        return i;
    }
  }
  void rehash()
  {
    SQUnsignedInteger32 capacity = 16;
    while (capacity < (live_ + 1) * 2)
      capacity *= 2;
    const char **old = slots_;
    SQUnsignedInteger32 oldCapacity = capacity_;
    slots_ = static_cast<const char **>(arena_->allocate(sizeof(const char *) * capacity));
    memset(static_cast<void *>(slots_), 0, sizeof(const char *) * capacity);
    capacity_ = capacity;
    used_ = live_ = 0;
    for (SQUnsignedInteger32 i = 0; i < oldCapacity; i++)
      if (old[i] && old[i] != &g_tombstone)
        add(old[i]);
  }

  Arena *arena_;
  const char **slots_ = nullptr;
  SQUnsignedInteger32 capacity_ = 0, used_ = 0, live_ = 0;
};

// Calls f with each name one statement declares.
template <class F> void for_each_declared_name(Statement *s, F f)
{
  switch (s->op)
  {
    case TO_VAR: f(static_cast<VarDecl *>(s)->name); break;
    case TO_CONST: f(static_cast<ConstDecl *>(s)->name); break;
    case TO_ENUM: f(static_cast<EnumDecl *>(s)->name); break;
    case TO_DECL_GROUP:
    case TO_DESTRUCTURE:
      for (VarDecl *d : static_cast<DeclGroup *>(s)->declarations)
        f(d->name);
      break;
    default: break;
  }
}

// Hoisted function nodes and their names, by node identity.
struct HoistedEntry
{
  FunctionExpr *function;
  const char *name;
  SQInt32 seen;
};

class HoistedMap
{
public:
  explicit HoistedMap(Arena *a) : arena_(a) {}
  void reserve(SQUnsignedInteger32 n)
  {
    capacity_ = 16;
    while (capacity_ < n * 2)
      capacity_ *= 2;
    slots_ = static_cast<HoistedEntry *>(arena_->allocate(sizeof(HoistedEntry) * capacity_));
    memset(static_cast<void *>(slots_), 0, sizeof(HoistedEntry) * capacity_);
  }
  void add(FunctionExpr *f, const char *name) { *slot(f) = HoistedEntry{f, name, 0}; }
  HoistedEntry *find(const FunctionExpr *f)
  {
    HoistedEntry *e = slot(f);
    return e->function ? e : nullptr;
  }

private:
  HoistedEntry *slot(const FunctionExpr *f)
  {
    SQUnsignedInteger32 mask = capacity_ - 1;
    for (SQUnsignedInteger32 i = SQUnsignedInteger32(reinterpret_cast<uintptr_t>(f) >> 3) & mask;; i = (i + 1) & mask)
      if (!slots_[i].function || slots_[i].function == f)
        return &slots_[i];
  }
  Arena *arena_;
  HoistedEntry *slots_ = nullptr;
  SQUnsignedInteger32 capacity_ = 0;
};
} // namespace

struct ClosureHoistingOpt::Candidate
{
  FunctionExpr *function;
  SQInt32 levels;
  const char *name;
  SQInt32 statementIndex; // in the target body, before any insertion
};

struct ClosureHoistingOpt::Scope
{
  struct Undo
  {
    const char *name;
    bool addedToVisible;
    bool removedFromTopLevel;
  };

  Scope(Arena *a, Scope *p, bool klass, Block *b, FunctionExpr *f)
    : parent(p), isClass(klass), depth(!p ? 0 : p->isClass ? p->depth : p->depth + 1), body(b), function(f),
      visible(a), topLevel(a), statementNames(a), candidates(a), undo(a)
  {}

  Scope *parent;
  bool isClass;
  SQInt32 depth;
  Block *body;            // null for a class body
  FunctionExpr *function; // null for the file and a class body
  SQInt32 statementIndex = 0;
  // Names visible at the walk's point: parameters, top-level declarations
  // walked so far, declarations of the nested blocks currently entered.
  NameSet visible;
  // Parameters and every top-level declaration of the body, less those a
  // nested block currently entered hides.
  NameSet topLevel;
  // Names declared while the current top-level statement is walked: they
  // are not yet declared where that statement starts.
  NameSet statementNames;
  ArenaVector<Candidate> candidates;
  ArenaVector<Undo> undo; // what the entered nested blocks changed
  SQInt32 nesting = 0;
  // What the code of this function (and of functions inside it) uses from
  // outside it: the deepest scope holding such a name, the deepest one
  // where that name is block-local; blocked when it uses a name of its
  // direct parent.
  SQInt32 deepestCapture = -1;
  SQInt32 deepestBlockLocalCapture = -1;
  bool blocked = false;
  // A directive changes the language features of what follows it, so no
  // function moves out past one.
  bool directiveSeen = false;
  bool directiveInStatement = false;
};

class ClosureHoistingOpt::HoistingVisitor : public Visitor
{
public:
  HoistingVisitor(ClosureHoistingOpt *pass, Scope *file) : pass_(pass), scope_(file) {}

  void visitFunctionExpr(FunctionExpr *f) override
  {
    // default values are computed where the closure is made
    for (ParamDecl *p : f->parameters)
      if (p->defaultValue())
        p->defaultValue()->visit(this);
    Scope *s = pass_->workArena_.make<Scope>(&pass_->workArena_, scope_, false, f->body, f);
    for (ParamDecl *p : f->parameters)
    {
      s->visible.add(p->name);
      s->topLevel.add(p->name);
      if (p->destructuring)
        for (VarDecl *d : p->destructuring->declarations)
        {
          s->visible.add(d->name);
          s->topLevel.add(d->name);
        }
    }
    if (f->body)
      for (Statement *st : f->body->statements)
        for_each_declared_name(st, [s](const char *n) { s->topLevel.add(n); });
    Scope *saved = scope_;
    scope_ = s;
    for (ParamDecl *p : f->parameters)
      if (p->destructuring)
        p->destructuring->visit(this);
    if (f->body)
      f->body->visit(this);
    scope_ = saved;
    pass_->insertCandidates(s);
    testCandidate(f, s);
  }

  void visitClassExpr(ClassExpr *c) override
  {
    if (c->base)
      c->base->visit(this);
    Scope *saved = scope_;
    scope_ = pass_->workArena_.make<Scope>(&pass_->workArena_, scope_, true, nullptr, nullptr);
    if (c->key && c->key->op != TO_ID)
      c->key->visit(this);
    for (TableMember &m : c->members)
    {
      m.key->visit(this);
      m.value->visit(this);
    }
    scope_ = saved;
  }

  void visitBlock(Block *b) override
  {
    if (b != scope_->body)
    {
      SQUnsignedInteger32 mark = enterFrame();
      for (Statement *s : b->statements)
        s->visit(this);
      leaveFrame(mark);
      return;
    }
    SQInt32 saved = scope_->statementIndex;
    for (SQUnsignedInteger32 i = 0; i < b->statements.size(); i++)
    {
      scope_->statementIndex = SQInt32(i);
      scope_->statementNames.clear();
      scope_->directiveInStatement = false;
      b->statements[i]->visit(this);
    }
    scope_->statementIndex = saved;
  }

  // Statements whose declarations end with them, as the code generator
  // scopes them.
  void visitIfStatement(IfStatement *s) override { childrenInFrame(s); }
  void visitWhileStatement(WhileStatement *s) override { childrenInFrame(s); }
  void visitDoWhileStatement(DoWhileStatement *s) override { childrenInFrame(s); }
  void visitForStatement(ForStatement *s) override { childrenInFrame(s); }

  void visitSwitchStatement(SwitchStatement *s) override
  {
    SQUnsignedInteger32 mark = enterFrame();
    s->expression->visit(this);
    for (SwitchCase &c : s->cases)
    {
      c.value->visit(this);
      inFrame(c.body);
    }
    if (s->defaultCase)
      inFrame(s->defaultCase);
    leaveFrame(mark);
  }

  void visitForeachStatement(ForeachStatement *s) override
  {
    SQUnsignedInteger32 mark = enterFrame();
    if (s->container)
      s->container->visit(this);
    if (s->indexVariable)
      declare(s->indexVariable->name);
    if (s->valueVariable)
      declare(s->valueVariable->name);
    s->body->visit(this);
    leaveFrame(mark);
  }

  void visitTryStatement(TryStatement *s) override
  {
    inFrame(s->tryBlock);
    for (CatchClause &c : s->catches)
    {
      if (c.type)
        c.type->visit(this);
      SQUnsignedInteger32 mark = enterFrame();
      declare(c.exceptionId->name);
      c.handler->visit(this);
      leaveFrame(mark);
    }
  }

  void visitVarDecl(VarDecl *d) override
  {
    if (d->initializer)
      d->initializer->visit(this);
    declare(d->name);
  }

  void visitParamDecl(ParamDecl *) override {} // parameters are walked by their function

  void visitConstDecl(ConstDecl *d) override
  {
    constantValue(d->value);
    declare(d->name, d->isGlobal);
  }

  void visitEnumDecl(EnumDecl *d) override
  {
    for (EnumConst &c : d->constants)
      if (c.value)
        constantValue(c.value);
    declare(d->name, d->isGlobal);
  }

  void visitDestructuringDecl(DestructuringDecl *d) override
  {
    if (d->initializer)
      d->initializer->visit(this);
    for (VarDecl *v : d->declarations)
      visitVarDecl(v);
  }

  void visitUnExpr(UnExpr *e) override
  {
    // evaluated once at compile time or kept as a static memo: nothing to gain
    if (e->op == TO_INLINE_CONST || e->op == TO_STATIC_MEMO)
      constantValue(e->argument);
    else
      e->argument->visit(this);
  }

  void visitDirectiveStmt(DirectiveStmt *) override
  {
    scope_->directiveSeen = true;
    if (scope_->nesting > 0)
      scope_->directiveInStatement = true;
  }

  void visitId(Id *e) override
  {
    const char *x = e->name;
    // inside a function its own name is the function itself
    Scope *own = scope_;
    while (own->isClass)
      own = own->parent;
    if (own->function && own->function->name && strcmp(own->function->name, x) == 0)
    {
      if (own->parent && own->parent->visible.has(x))
        own->blocked = true;
      return;
    }
    Scope *holder = scope_;
    while (holder && !holder->visible.has(x))
      holder = holder->parent;
    if (!holder)
      return; // a constant, a binding or unknown: the same from anywhere
    bool blockLocal = holder->isClass || !holder->topLevel.has(x) || holder->statementNames.has(x);
    for (Scope *w = scope_; w != holder; w = w->parent)
    {
      if (w->isClass)
        continue;
      if (holder->depth > w->deepestCapture)
        w->deepestCapture = holder->depth;
      if (blockLocal && holder->depth > w->deepestBlockLocalCapture)
        w->deepestBlockLocalCapture = holder->depth;
      if (w->parent == holder)
        w->blocked = true;
    }
  }

private:
  void constantValue(Expr *e)
  {
    bool saved = inConstant_;
    inConstant_ = true;
    e->visit(this);
    inConstant_ = saved;
  }

  SQUnsignedInteger32 enterFrame()
  {
    scope_->nesting++;
    return scope_->undo.size();
  }

  void leaveFrame(SQUnsignedInteger32 mark)
  {
    while (scope_->undo.size() > mark)
    {
      Scope::Undo u = scope_->undo.back();
      scope_->undo.pop_back();
      if (u.addedToVisible)
        scope_->visible.remove(u.name);
      if (u.removedFromTopLevel)
        scope_->topLevel.add(u.name);
    }
    scope_->nesting--;
  }

  void inFrame(Node *n)
  {
    SQUnsignedInteger32 mark = enterFrame();
    n->visit(this);
    leaveFrame(mark);
  }

  void childrenInFrame(Node *n)
  {
    SQUnsignedInteger32 mark = enterFrame();
    n->visitChildren(this);
    leaveFrame(mark);
  }

  // A global constant outlives the block that declares it.
  void declare(const char *name, bool persistent = false)
  {
    Scope *s = scope_;
    if (s->nesting == 0 || persistent)
    {
      s->visible.add(name);
      s->statementNames.add(name);
      return;
    }
    bool added = s->visible.add(name);
    bool removed = s->topLevel.remove(name);
    s->undo.push_back(Scope::Undo{name, added, removed});
  }

  void testCandidate(FunctionExpr *f, Scope *s)
  {
    Scope *p = s->parent;
    if (!p || !p->parent || p->isClass || inConstant_ || s->blocked)
      return;
    for (ParamDecl *param : f->parameters)
      if (param->defaultValue() && (param->typeMask != ~0u || param->defaultValue()->op != TO_LITERAL))
        return;
    SQInt32 required = 0;
    if (s->deepestCapture >= 0)
    {
      required = s->deepestCapture;
      if (s->deepestBlockLocalCapture >= 0 && s->deepestBlockLocalCapture + 1 > required)
        required = s->deepestBlockLocalCapture + 1;
    }
    SQInt32 levels = s->depth - required;
    if (levels <= 0)
      return;
    Scope *t = p;
    while (t && t->depth > required)
      t = t->parent;
    if (!t || t->isClass || !t->body || t->directiveInStatement)
      return;
    for (Scope *w = p; w != t; w = w->parent)
      if (w->directiveSeen)
        return;
    if (t->visible.size() + t->candidates.size() >= MAX_VISIBLE_NAMES)
      return;
    t->candidates.push_back(Candidate{f, levels, nullptr, t->statementIndex});
  }

  ClosureHoistingOpt *pass_;
  Scope *scope_;
  bool inConstant_ = false;
};

class ClosureHoistingOpt::OriginalClosureReplacer : public Transformer
{
public:
  OriginalClosureReplacer(HoistedMap *map, Arena *astArena) : map_(map), astArena_(astArena) {}

  Node *transformFunctionExpr(FunctionExpr *f) override
  {
    HoistedEntry *e = map_->find(f);
    if (e && e->seen++)
    {
      Id *ref = astArena_->make<HoistedReference>(e->name, f);
      ref->copyStart(f);
      ref->copyEnd(f);
      return ref;
    }
    return transformNode(f);
  }

private:
  HoistedMap *map_;
  Arena *astArena_;
};

namespace
{
// Counts how often each hoisted node occurs in the tree.
class OccurrenceCounter : public Visitor
{
public:
  explicit OccurrenceCounter(HoistedMap *map) : map_(map) {}
  void visitFunctionExpr(FunctionExpr *f) override
  {
    if (HoistedEntry *e = map_->find(f))
      e->seen++;
    visitNode(f);
  }

private:
  HoistedMap *map_;
};
} // namespace

ClosureHoistingOpt::ClosureHoistingOpt(SQSharedState *ss, Arena *astArena)
  : ss_(ss), astArena_(astArena), workArena_(ss->allocCtx, "ClosureHoistingOpt", 0x4000), hoisted_(&workArena_)
{}

void ClosureHoistingOpt::run(Block *root)
{
  if (!root || !(ss_->compilationOptions & SQ_COMPILE_OPTION_CLOSURE_HOISTING))
    return;
  Scope *file = workArena_.make<Scope>(&workArena_, nullptr, false, root, nullptr);
  for (Statement *s : root->statements)
    for_each_declared_name(s, [file](const char *n) { file->topLevel.add(n); });
  HoistingVisitor visitor(this, file);
  root->visit(&visitor);
  insertCandidates(file);
  if (!hoisted_.empty())
    replaceOriginals(root);
}

void ClosureHoistingOpt::insertCandidates(Scope *scope)
{
  if (scope->candidates.empty() || !scope->body)
    return;
  SQUnsignedInteger32 room =
    scope->visible.size() < MAX_VISIBLE_NAMES ? MAX_VISIBLE_NAMES - scope->visible.size() : 0;
  SQUnsignedInteger32 count = scope->candidates.size() < room ? scope->candidates.size() : room;
  // stable insertion sort by statement index: for one statement the inner
  // functions came first and must stay first
  Candidate *c = scope->candidates.data();
  for (SQUnsignedInteger32 i = 1; i < count; i++)
    for (SQUnsignedInteger32 j = i; j > 0 && c[j - 1].statementIndex > c[j].statementIndex; j--)
    {
      Candidate t = c[j];
      c[j] = c[j - 1];
      c[j - 1] = t;
    }
  ArenaVector<Statement *> &list = scope->body->statements;
  for (SQUnsignedInteger32 i = 0; i < count; i++)
  {
    FunctionExpr *f = c[i].function;
    char text[32];
    snprintf(text, sizeof text, "$ch%d", int(nameCounter_));
    nameCounter_++;
    c[i].name = astArena_->copyString(text);
    hoisted_.push_back(Hoisted{f, c[i].name});
    f->hoistingLevel += c[i].levels;

    SQUnsignedInteger32 index = SQUnsignedInteger32(c[i].statementIndex) + i;
    const Node *at = f;
    if (index < list.size())
    {
      at = list[index];
      if (at->op == TO_BLOCK && !static_cast<const Block *>(at)->statements.empty())
        at = static_cast<const Block *>(at)->statements[0];
    }
    Id *id = astArena_->make<Id>(c[i].name);
    id->copyStart(at);
    id->setEnd(at->lineStart, at->columnStart);
    VarDecl *decl = astArena_->make<VarDecl>(c[i].name, id, f, false);
    decl->copyStart(at);
    decl->copyEnd(f);

    list.push_back(decl);
    for (SQUnsignedInteger32 k = list.size() - 1; k > index; k--)
      list[k] = list[k - 1];
    list[index] = decl;
  }
}

void ClosureHoistingOpt::replaceOriginals(Block *root)
{
  HoistedMap map(&workArena_);
  map.reserve(hoisted_.size());
  for (const Hoisted &h : hoisted_)
    map.add(h.function, h.name);
  OriginalClosureReplacer replacer(&map, astArena_);
  root->transformChildren(&replacer);
#ifndef NDEBUG
  // every moved node must now sit only in its declaration
  for (const Hoisted &h : hoisted_)
    map.find(h.function)->seen = 0;
  OccurrenceCounter counter(&map);
  root->visit(&counter);
  for (const Hoisted &h : hoisted_)
    assert(map.find(h.function)->seen == 1);
#endif
}

} // namespace SQCompilation
