// Scope chains of the checker: copies at function and branch starts,
// joins of two flows, and the function records.
#include <nuvel/analyzer/nodeEquality.h>
#include <nuvel/analyzer/valueScope.h>

#include <algorithm>

namespace SQCompilation
{

namespace
{

const char *const g_symbol_kind_names[] = {"exception", "function",   "class",  "table",      "variable",
                                           "binding",   "const",      "enum",   "enum const", "parameter",
                                           "iteration variable",      "import", "synthetic"};

// Takes from's last-write scope when into has none or from's lies deeper.
void merge_last_write(ValueSlot *into, const ValueSlot *from)
{
  if (!into->lastWriteScope || (from->lastWriteScope && from->lastWriteScope->depth > into->lastWriteScope->depth))
    into->lastWriteScope = from->lastWriteScope;
}

bool is_variable(const ValueSlot *slot) { return slot->symbol->kind == SK_VAR; }

// The join at each level the two chains share, from the given scopes up.
template <class MergeSlot> void merge_levels(ValueScope *into, const ValueScope *from, MergeSlot merge_slot)
{
  ValueScope *first = into;
  const ValueScope *first_from = from;
  for (; into && from; into = into->parent, from = from->parent)
    for (const auto &[key, from_slot] : from->symbols)
    {
      auto it = into->symbols.find(key);
      if (it == into->symbols.end() || !it->second || !from_slot || it->second->symbol != from_slot->symbol)
        continue;
      merge_slot(it->second, from_slot);
    }
  if (first && first_from)
    first->step = std::max(first->step, first_from->step) + 1;
}

} // namespace

const char *symbolKindName(SQInt32 kind)
{
  if (kind < 0 || size_t(kind) >= sizeof(g_symbol_kind_names) / sizeof(g_symbol_kind_names[0]))
    return "<unknown>";
  return g_symbol_kind_names[kind];
}

ValueState joinValueStates(SQInt32 a, SQInt32 b)
{
  if (a == b)
    return ValueState(a);
  if (a == VS_UNKNOWN || b == VS_UNKNOWN)
    return VS_UNKNOWN;
  return VS_MULTIPLE;
}

void ValueSlot::forgetValue(SQInt32 new_state)
{
  state = new_state;
  expression = nullptr;
  knownValue = nullptr;
  flags = 0;
}

ValueScope::ValueScope(Arena *arena, ValueScope *parent_scope, Node *owner_node)
  : step(parent_scope ? parent_scope->step + 1 : 0), depth(parent_scope ? parent_scope->depth + 1 : 0),
    owner(owner_node), parent(parent_scope), symbols(CStringLess(), ArenaAllocator<ValueScope::SymbolMap::value_type>(arena))
{}

void enterSlot(ValueScope *scope, const char *key, ValueSlot *slot) { scope->symbols[key] = slot; }

ValueScope *copyScopeChain(const ValueScope *scope, Arena *arena, bool forFunction)
{
  if (!scope)
    return nullptr;
  ValueScope *parent = copyScopeChain(scope->parent, arena, forFunction);
  ValueScope *copy = arena->make<ValueScope>(arena, parent, scope->owner);
  for (const auto &[key, slot] : scope->symbols)
  {
    if (!slot)
    {
      copy->symbols.emplace(key, nullptr);
      continue;
    }
    ValueSlot *s = arena->make<ValueSlot>(*slot);
    if (forFunction && is_variable(slot))
    {
      // assigned, lastWriteScope and assignedAtStep stay
      s->forgetValue(VS_UNKNOWN);
      s->aliasOf = nullptr;
      s->aliasStep = -1;
    }
    copy->symbols.emplace(key, s);
  }
  return copy;
}

void mergeValueSlot(ValueSlot *into, const ValueSlot *from, bool mergeFlags)
{
  into->assigned &= from->assigned;
  merge_last_write(into, from);
  if (mergeFlags)
  {
    uint64_t low = (into->flags | from->flags) & 0xFFFFFFFFu;
    uint64_t high = (into->flags & from->flags) & ~uint64_t(0xFFFFFFFFu);
    into->flags = low | high;
  }
  if (into->state == from->state)
  {
    if (!is_variable(into) || nodesEqual(into->expression, from->expression))
      return;
    into->forgetValue(VS_MULTIPLE);
    return;
  }
  if (is_variable(into))
    into->forgetValue(joinValueStates(into->state, from->state));
  else
    into->flags = 0;
}

void mergeScopeChains(ValueScope *into, const ValueScope *from, bool mergeFlags)
{
  while (into && from && into->depth > from->depth)
    into = into->parent;
  while (into && from && from->depth > into->depth)
    from = from->parent;
  merge_levels(into, from, [mergeFlags](ValueSlot *a, const ValueSlot *b) { mergeValueSlot(a, b, mergeFlags); });
}

void mergeValueSlotLoose(ValueSlot *into, const ValueSlot *from)
{
  into->flags &= from->flags;
  into->assigned &= from->assigned;
  merge_last_write(into, from);
  if (is_variable(into) && !nodesEqual(into->expression, from->expression))
  {
    uint64_t flags = into->flags;
    into->forgetValue(VS_MULTIPLE);
    into->flags = flags;
  }
}

void mergeScopeChainsLoose(ValueScope *into, const ValueScope *from)
{
  merge_levels(into, from, [](ValueSlot *a, const ValueSlot *b) { mergeValueSlotLoose(a, b); });
}

void assignScopeChain(ValueScope *into, const ValueScope *from)
{
  for (; into && from; into = into->parent, from = from->parent)
    for (const auto &[key, slot] : from->symbols)
      into->symbols[key] = slot;
}

void releaseScopeChain(ValueScope *scope)
{
  for (; scope; scope = scope->parent)
    scope->symbols.clear();
}

ValueScope *findScope(ValueScope *chain, const Node *owner)
{
  for (; chain; chain = chain->parent)
    if (chain->owner == owner)
      return chain;
  return nullptr;
}

void addModifiedName(FunctionRecord *record, const char *key, Node *owner)
{
  for (const ModifiedName &m : record->modifiedNames)
    if (m.owner == owner && strcmp(m.key, key) == 0)
      return;
  record->modifiedNames.push_back({owner, key});
}

void mergeNestedFunctionRecord(FunctionRecord *enclosing, const FunctionRecord *nested)
{
  for (const ModifiedName &m : nested->modifiedNames)
    if (m.owner != enclosing->enclosingFunction)
      addModifiedName(enclosing, m.key, m.owner);
}

} // namespace SQCompilation
