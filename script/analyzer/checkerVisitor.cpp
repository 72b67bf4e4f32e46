// The checker's state, default walk, value records and report doors.
#include "nodeKinds.h"

#include <nuvel/analyzer/checkerVisitor.h>
#include <nuvel/analyzer/searchVisitors.h>
#include <nuvel/string.h>
#include <nuvel/table.h>

#include <cstdarg>
#include <cstring>

namespace SQCompilation
{

using namespace analyzer_detail;

namespace
{

void set_no_position(LiteralExpr &literal)
{
  literal.setStart(-1, -1);
  literal.setEnd(-1, -1);
}

bool is_compound_assignment(SQUnsignedInteger32 op) { return op >= TO_PLUSEQ && op <= TO_MODEQ; }

} // namespace

CheckerVisitor::CheckerVisitor(CompileContext &ctx)
  : context(ctx), arena(ctx.arena), trueLiteral(true), falseLiteral(false), nullLiteral(),
    slotMemo_(size_t(1) << kSlotMemoBits), resolveMemo_(size_t(1) << kSlotMemoBits)
{
  set_no_position(trueLiteral);
  set_no_position(falseLiteral);
  set_no_position(nullLiteral);
}

// The records lie in the arena, so only the references taken by makeConstantValue are given back
// here. The loop reads the records, so the checker must be destroyed before the arena is rewound.
CheckerVisitor::~CheckerVisitor()
{
  for (ConstantValueRecord *r : constantValues)
    sq_release_ref(r->value);
}

// While the children are walked, node is the top entry, so a check that runs before a child's own
// visitNode gets its parent from parentNode.
void CheckerVisitor::visitNode(Node *node)
{
  nodeStack.push_back({false, node});
  // Popped also when a check unwinds, so the stack never names a node that
  // is no longer being visited.
  struct Pop
  {
    std::vector<NodeStackEntry> &stack;
    ~Pop() { stack.pop_back(); }
  } pop{nodeStack};
  node->visitChildren(this);
}

void CheckerVisitor::analyze(Block *root, const SQObject *bindings)
{
  ValueScope rootScope(arena, nullptr, nullptr);
  // On this frame, not in the arena: never handed back to it.
  rootScope.declares = true;
  // Declared after rootScope and so destroyed before it: currentScope is cleared while the scope
  // it points to, which lives in this frame, still exists.
  struct Leave
  {
    CheckerVisitor *v;
    ~Leave() { v->currentScope = nullptr; }
  } leave{this};
  currentScope = &rootScope;
  rootNode = root;
  if (!root)
    return;
  // The parser makes no SETFIELD or SETSLOT node: only an import is unalike.
  unalikeBlocks.noneInFile = !root->importsBelow;
  // Bindings with a string key become initialised import slots with a known value, placed at the
  // root's start for want of a declaration in the source. They are entered before the walk so that
  // lookupSlot finds them from the first node on.
  if (bindings && bindings->tag == OT_TABLE)
  {
    SQInt32 width = CompileContext::nodeWidth(root);
    const SQTable *table = bindings->val.pTable;
    for (SQUnsignedInteger32 i = 0; i < table->NodeCount(); i++)
    {
      const SQTable::Node &n = table->nodes[i];
      if (n.Empty() || n.key.tag != OT_STRING)
        continue;
      SymbolRecord *symbol = newSymbol(SK_IMPORT, nullptr);
      // newSymbol has filled in the current scope, but no scope of the source declares a binding.
      symbol->scope = nullptr;
      ValueSlot *slot = newSlot(symbol);
      slot->state = VS_INITIALIZED;
      slot->knownValue = makeConstantValue(n.val, root->lineStart, root->columnStart, width);
      if (n.val.tag == OT_NULL)
        slot->flags |= VF_MAY_BE_NULL;
      const SQString *key = n.key.val.pString;
      enterSlot(currentScope, arena->copyString(key->Chars(), size_t(key->len)), slot);
    }
  }
  root->visit(this);
}

// Walks from the innermost scope outwards and stops at the first hit, so an inner declaration
// hides an outer one of the same name. Null means that no open scope has the name.
ValueSlot *CheckerVisitor::lookupSlot(const char *key) const
{
  const SymbolTable::Key k(key);
  for (const ValueScope *s = currentScope; s; s = s->parent)
  {
    ValueSlot *slot = nullptr;
    if (s->symbols.lookup(k, slot))
      return slot;
  }
  return nullptr;
}

SymbolRecord *CheckerVisitor::newSymbol(SQInt32 kind, const void *declarator)
{
  if (currentScope)
    currentScope->declares = true;
  return arena->make<SymbolRecord>(SymbolRecord{declarator, kind, 1, 0, 0, currentScope});
}

// A slot starts as a plain expression without a known value; callers that declare a name set
// VS_INITIALIZED themselves.
ValueSlot *CheckerVisitor::newSlot(SymbolRecord *symbol)
{
  return arena->make<ValueSlot>(ValueSlot{.symbol = symbol,
                                          .expression = nullptr,
                                          .knownValue = nullptr,
                                          .aliasOf = nullptr,
                                          .flags = 0,
                                          .assignedAtStep = currentScope ? currentScope->step : 0,
                                          .aliasStep = -1,
                                          .lastWriteDepth = -1,
                                          .state = VS_EXPRESSION,
                                          .assigned = 0,
                                          .aliased = 0});
}

ConstantValueRecord *CheckerVisitor::makeConstantValue(const SQObject &value, SQInt32 line, SQInt32 column,
                                                       SQInt32 width)
{
  auto *r = arena->make<ConstantValueRecord>(ConstantValueRecord{value, line, column, width});
  // Listed before the reference is taken: a failed append leaves nothing held.
  constantValues.push_back(r);
  // The record holds a reference of its own, which keeps the value alive until the destructor
  // releases it.
  sq_add_ref(value.tag, value.val.pRefCounted);
  return r;
}

ValueSlot *CheckerVisitor::enterImportedName(const char *name, SQInt32 line, SQInt32 column)
{
  auto *record = arena->make<ImportDeclarator>(ImportDeclarator{line, column, name});
  // Looked up before the new slot is entered, since afterwards the name would find the import
  // itself. A value known for the outer name, such as a host binding, is carried over in a second
  // record.
  ValueSlot *outer = lookupSlot(name);
  ValueSlot *slot = newSlot(newSymbol(SK_IMPORT, record));
  slot->state = VS_INITIALIZED;
  if (outer && outer->knownValue)
  {
    const SQObject &value = outer->knownValue->value;
    size_t len = strlen(name);
    slot->knownValue = makeConstantValue(value, line, column, len > INT32_MAX ? INT32_MAX : SQInt32(len));
    if (value.tag == OT_NULL)
      slot->flags |= VF_MAY_BE_NULL;
  }
  enterSlot(currentScope, name, slot);
  return slot;
}

// The map entry is taken by reference, so the first request fills it in place. The owner is that
// of the scope open at that moment; later calls get the same record wherever they come from.
FunctionRecord *CheckerVisitor::functionRecordOf(FunctionExpr *function)
{
  FunctionRecord *&r = functionRecords[function];
  if (!r)
    r = arena->make<FunctionRecord>(arena, function, currentScope ? currentScope->owner : nullptr);
  return r;
}

Node *CheckerVisitor::parentNode() const
{
  if (nodeStack.empty() || nodeStack.back().skip)
    return nullptr;
  return nodeStack.back().node;
}

// A name that is only ever written is not used, unless a write's right side
// reads it. `assigned` says the last event was a write no read followed;
// `readAfterWrite` (shared by every copy of the symbol) a read since the
// last plain assignment.
void CheckerVisitor::markIdUse(Id *id, Node *parent, ValueSlot *slot)
{
  SymbolRecord *symbol = slot->symbol;
  if (parent && parent->op == TO_EXPR_STMT)
    parent = static_cast<ExprStatement *>(parent)->expression;
  // Outside the expression kinds, as in return x, the name is simply read. If a write was pending,
  // this read answers it.
  if (!parent || parent->op < TO_ID || parent->op > TO_TERNARY)
  {
    symbol->used = 1;
    if (slot->assigned)
    {
      symbol->readAfterWrite = 1;
      slot->assigned = 0;
    }
    return;
  }
  // Saved first, because the write branch below sets assigned to 1.
  bool was_assigned = slot->assigned != 0;
  bool compound = is_compound_assignment(parent->op);
  if ((parent->op == TO_ASSIGN || compound) && static_cast<BinExpr *>(parent)->left == id)
  {
    // With no read since the last plain assignment, only a right side that reads the name counts
    // as use: x = 1 leaves used as it is, x = x + 1 sets it.
    if (!symbol->readAfterWrite)
    {
      ExistsChecker reads(id, true);
      static_cast<BinExpr *>(parent)->right->visit(&reads);
      symbol->used |= uint8_t(reads.found);
    }
    else
      symbol->used = 1;
    slot->assigned = 1;
    slot->lastWriteDepth = currentScope ? currentScope->depth : -1;
    symbol->readAfterWrite = 0;
    // A plain write ends here. x += 1 also reads the old value, so it goes on to be counted as a
    // read.
    if (!compound)
      return;
  }
  symbol->used = 1;
  if (!was_assigned)
    return;
  symbol->readAfterWrite = 1;
  slot->assigned = compound ? 1 : 0;
}

// The extra arguments travel on as a va_list without type checks, so the caller must pass exactly
// the types the diagnostic's text expects.
void CheckerVisitor::reportAtNode(const Node *node, SQInt32 diagnostic, ...)
{
  if (muted || !node)
    return;
  va_list args;
  va_start(args, diagnostic);
  context.reportDiagnostic(diagnostic, node->lineStart, node->columnStart, CompileContext::nodeWidth(node), args);
  va_end(args);
}

void CheckerVisitor::reportAtPosition(SQInt32 line, SQInt32 column, SQInt32 width, SQInt32 diagnostic, ...)
{
  if (muted)
    return;
  va_list args;
  va_start(args, diagnostic);
  context.reportDiagnostic(diagnostic, line, column, width, args);
  va_end(args);
}

} // namespace SQCompilation
