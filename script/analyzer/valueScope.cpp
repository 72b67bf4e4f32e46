// Scope chains of the checker: copies at function and branch starts,
// joins of two flows, and the function records.
#include <nuvel/analyzer/nodeEquality.h>
#include <nuvel/analyzer/valueScope.h>

#include <algorithm>
#include <iterator>
#include <stdexcept>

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
  if (into->lastWriteDepth < 0 || from->lastWriteDepth > into->lastWriteDepth)
    into->lastWriteDepth = from->lastWriteDepth;
}

bool is_variable(const ValueSlot *slot) { return slot->symbol->kind == SK_VAR; }

// What a nested function sees of an outer variable: it may run after the
// variable changed (assigned, lastWriteDepth and assignedAtStep stay).
void forget_for_function(ValueSlot *s)
{
  if (!is_variable(s))
    return;
  s->forgetValue(VS_UNKNOWN);
  s->aliasOf = nullptr;
  s->aliasStep = -1;
}

// A copy held by the one level it is made for (see ValueSlot::holders).
// Copies are the commonest records of a run (every level that reads a name
// copies its slot): handed back as their levels end, the arena holds those
// of the open levels, not one per read of every level the file made.
ValueSlot *copy_slot(Arena *arena, const ValueSlot *slot, bool forFunction)
{
  if (!slot)
    return nullptr;
  ValueSlot *s = new (arena->allocateRecyclable(sizeof(ValueSlot))) ValueSlot(*slot);
  s->holders = SLOT_HELD_ONCE;
  // An alias points at the record it saw, never at a copy made later.
  s->aliased = 0;
  if (forFunction)
    forget_for_function(s);
  return s;
}

} // namespace

struct SymbolTableAccess
{
  // The keys either table holds itself, in key order, each once.
  static std::vector<const char *> ownKeys(const SymbolTable &a, const SymbolTable &b)
  {
    std::vector<const char *> keys;
    keys.reserve(a.own_.view().size() + b.own_.view().size());
    auto i = a.own_.view().begin(), j = b.own_.view().begin();
    while (i != a.own_.view().end() || j != b.own_.view().end())
    {
      if (j == b.own_.view().end() || (i != a.own_.view().end() && strcmp(i->first, j->first) < 0))
        keys.push_back((i++)->first);
      else if (i == a.own_.view().end() || strcmp(j->first, i->first) < 0)
        keys.push_back((j++)->first);
      else
      {
        keys.push_back(i->first);
        ++i, ++j;
      }
    }
    return keys;
  }

  static void copyLevel(const SymbolTable &from, SymbolTable &to, bool forFunction)
  {
    SymbolTable::noteChange();
    if (from.source_)
    {
      // A view's copy reads the same level, with the entries the view holds.
      to.makeViewOf(from.source_, from.forgets_ || forFunction);
      if (!from.hiddenKeys().isEmpty())
        to.hiddenKeys().get(to.arena_) = from.hiddenKeys().view();
      else
        to.hiddenKeys().clear();
      for (const auto &[key, slot] : from.own_.view())
        to.putOwn(key, copy_slot(to.arena_, slot, forFunction));
      return;
    }
    to.makeViewOf(&from, forFunction);
  }

  // Whether a copy of the level made now would hold nothing and read
  // nothing through.
  static bool copiesEmpty(const SymbolTable &t)
  {
    return t.own_.isEmpty() && (!t.source_ || t.source_->own_.isEmpty());
  }

  // Two views of one level that see its entries alike.
  static bool sameView(const SymbolTable &a, const SymbolTable &b)
  {
    return a.source_ && a.source_ == b.source_ && a.forgets_ == b.forgets_;
  }

  // The join of one level pair. Two views of one level agree on every key
  // neither holds itself (both see the level's entry, forgotten the same
  // way), and joining equal slots changes nothing, so only their own keys
  // are joined.
  template <class MergeSlot> static void mergeLevel(SymbolTable &into, const SymbolTable &from, MergeSlot merge_slot)
  {
    auto join = [&](const char *key, const ValueSlot *from_slot) {
      ValueSlot *into_slot = nullptr;
      if (!into.lookup(key, into_slot) || !into_slot || !from_slot || into_slot->symbol != from_slot->symbol)
        return;
      merge_slot(into_slot, from_slot);
    };
    if (sameView(into, from))
    {
      for (const char *key : ownKeys(into, from))
      {
        auto own = from.own_.view().find(key);
        if (own != from.own_.view().end())
        {
          join(key, own->second);
          continue;
        }
        if (from.hiddenKeys().count(key))
          continue;
        auto seen = from.source_->own_.view().find(key);
        if (seen == from.source_->own_.view().end())
          continue;
        if (!seen->second)
        {
          join(key, nullptr);
          continue;
        }
        ValueSlot seenAs = *seen->second;
        if (from.forgets_)
          forget_for_function(&seenAs);
        join(key, &seenAs);
      }
      return;
    }
    if (from.source_ == &into && !from.forgets_)
    {
      // A branch's view of the level itself sees the level's own slot under
      // every key it does not hold, and joining a slot with itself changes
      // nothing.
      for (const auto &[key, from_slot] : from.own_.view())
        join(key, from_slot);
      return;
    }
    from.materializeAll();
    for (const auto &[key, from_slot] : from.own_.view())
      join(key, from_slot);
  }

  // Enters from's slot under the key into `into`. When moving (from is
  // released next and no view reads it), a slot from alone held becomes
  // into's alone and leaves from, and the slot into alone held under the key
  // goes back to the arena (unless an alias points at it), so a branch's
  // writes joined into the level before it leave no records behind.
  static void enterFrom(SymbolTable &into, const char *key, ValueSlot *slot, bool moving,
                        std::vector<const char *> &moved)
  {
    ValueSlot *old = nullptr;
    if (moving)
      if (const SymbolTable::Map *held = into.own_.held())
        if (auto it = held->find(key); it != held->end())
          old = it->second;
    const bool heldByFrom = slot && slot->holders == SLOT_HELD_ONCE;
    into.set(key, slot);
    if (!moving)
      return;
    if (heldByFrom)
    {
      slot->holders = SLOT_HELD_ONCE;
      moved.push_back(key);
    }
    if (old && old != slot && old->holders == SLOT_HELD_ONCE && !old->aliased)
    {
      old->~ValueSlot();
      into.arena_->recycle(old, sizeof(ValueSlot));
    }
  }

  // A view of `into` itself is made whole first: `into` then holds new
  // slots under every key, as it would from a copy.
  static void assignLevel(SymbolTable &into, const SymbolTable &from, bool moving)
  {
    moving = moving && from.views_.isEmpty();
    std::vector<const char *> moved;
    auto enter = [&](const char *key, ValueSlot *slot) { enterFrom(into, key, slot, moving, moved); };
    assignLevelEntries(into, from, enter);
    if (SymbolTable::Map *own = from.own_.held())
      for (const char *key : moved)
        own->erase(key);
  }

  template <class Enter> static void assignLevelEntries(SymbolTable &into, const SymbolTable &from, Enter enter)
  {
    if (sameView(into, from))
    {
      // Keys neither holds itself keep the level's entry on both sides.
      std::vector<const char *> keys;
      for (const auto &entry : into.own_.view())
        keys.push_back(entry.first);
      for (const auto &entry : into.hiddenKeys().view())
        keys.push_back(entry.first);
      for (const auto &[key, slot] : from.own_.view())
        enter(key, slot);
      for (const char *key : keys)
        if (!from.own_.count(key) && from.inherit(key))
          enter(key, from.own_.view().at(key));
      return;
    }
    if (from.source_ == &into && !from.forgets_)
    {
      // A branch's view of the level itself: under a key it neither holds
      // nor hides it sees the level's own slot, and a copy of that slot
      // would only differ in being another record. Only an alias target
      // needs that (its alias must not see the level's later changes);
      // every other slot stays, so the assignment costs the view's keys,
      // not the level's.
      SymbolTable::noteChange();
      for (const auto &[key, slot] : into.own_.view())
        if (slot && slot->aliased && !from.own_.count(key) && !from.hiddenKeys().count(key))
          from.putOwn(key, copy_slot(from.arena_, slot, false));
      for (const auto &[key, slot] : from.own_.view())
        enter(key, slot);
      return;
    }
    from.materializeAll();
    for (const auto &[key, slot] : from.own_.view())
      enter(key, slot);
  }
};

namespace
{

// Calls f on each pair of levels of equal depth, from the given scopes up.
// A copy leaves out the levels that were empty when it was made (see
// copyScopeChain), so the pairs are lined up by depth; a level without a
// partner would have been joined with, or replaced by, an empty copy of
// itself, which changes nothing.
template <class F> void for_level_pairs(ValueScope *into, const ValueScope *from, F f)
{
  while (into && from)
  {
    if (into->depth > from->depth)
      into = into->parent;
    else if (from->depth > into->depth)
      from = from->parent;
    else
    {
      f(into->symbols, from->symbols);
      into = into->parent;
      from = from->parent;
    }
  }
}

// The join at each level the two chains share, from the given scopes up:
// lined up by depth, or level by level as given (the loose join, only of
// two copies of one chain made together, which leave out the same levels).
template <class MergeSlot>
void merge_levels(ValueScope *into, const ValueScope *from, MergeSlot merge_slot, bool byDepth)
{
  ValueScope *first = into;
  const ValueScope *first_from = from;
  auto merge = [&](SymbolTable &a, const SymbolTable &b) { SymbolTableAccess::mergeLevel(a, b, merge_slot); };
  if (byDepth)
    for_level_pairs(into, from, merge);
  else
    for (; into && from; into = into->parent, from = from->parent)
      merge(into->symbols, from->symbols);
  if (first && first_from)
    first->step = std::max(first->step, first_from->step) + 1;
}

// The copy of the chain from `scope` up. A level other than the first that
// is empty when copied (it holds nothing and reads no level that holds
// anything) would stay empty in the copy: entries reach a copied level only
// by a declaration in the innermost level, by a lookup that finds the key
// there, or through findScope, which answers the innermost level of an
// owner. Such a level is left out unless it is the innermost of its owner
// that the copy keeps, so that nested branches and blocks that declare
// nothing do not lengthen every later copy. Depth and step are those a copy
// of every level would give.
ValueScope *copy_levels(const ValueScope *scope, Arena *arena, bool forFunction, const Node *innerOwner,
                        bool innermost)
{
  if (!innermost)
    while (scope && scope->owner == innerOwner && SymbolTableAccess::copiesEmpty(scope->symbols))
      scope = scope->parent;
  if (!scope)
    return nullptr;
  ValueScope *parent = copy_levels(scope->parent, arena, forFunction, scope->owner, false);
  ValueScope *copy = newValueScope(arena, parent, scope->owner);
  copy->depth = scope->depth;
  copy->step = scope->depth;
  SymbolTableAccess::copyLevel(scope->symbols, copy->symbols, forFunction);
  return copy;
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
    owner(owner_node), parent(parent_scope), symbols(arena)
{}

// A level may be made where a released one lay: remembered lookups of the
// old one must not stand.
SymbolTable::SymbolTable(Arena *arena)
  : arena_(arena)
{
  noteChange();
}

void SymbolTable::putOwn(const char *key, ValueSlot *slot) const
{
  own_.get(arena_)[key] = slot;
  ownKeys_ |= keyBit(key);
  // Only a level views read through is asked for its variables; a view
  // indexes its own when it stops being one.
  if (source_)
    return;
  if (slot && is_variable(slot))
  {
    KeyMap &keys = variableKeys().get(arena_);
    ValueSlot *&held = keys[key];
    if (held != slot)
      keys.stamp = newStamp();
    held = slot;
  }
  else if (KeyMap *keys = variableKeys().held())
  {
    if (keys->erase(key))
      keys->stamp = newStamp();
  }
}

bool SymbolTable::inherit(const char *key) const
{
  if (!source_ || !source_->mayOwn(key) || hiddenKeys().count(key))
    return false;
  auto it = source_->own_.view().find(key);
  if (it == source_->own_.view().end())
    return false;
  putOwn(it->first, copy_slot(arena_, it->second, forgets_));
  return true;
}

void SymbolTable::keepForViews(const char *key) const
{
  for (SymbolTable *view : views_.view())
    if (!view->own_.count(key) && !view->hiddenKeys().count(key) && !view->inherit(key))
      view->hiddenKeys().get(view->arena_).emplace(key, nullptr);
}

void SymbolTable::makeViewOf(const SymbolTable *source, bool forgets)
{
  noteChange();
  source_ = source;
  forgets_ = forgets;
  source->views_.get(source->arena_).push_back(this);
}

bool SymbolTable::lookupHeld(const char *key, ValueSlot *&slot) const
{
  auto it = mayOwn(key) ? own_.view().find(key) : own_.view().end();
  if (it == own_.view().end())
  {
    if (!inherit(key))
      return false;
    it = own_.view().find(key);
  }
  // The caller may change the slot: views must keep what they saw.
  if (!views_.isEmpty())
    keepForViews(key);
  slot = it->second;
  return true;
}

ValueSlot *SymbolTable::at(const char *key) const
{
  ValueSlot *slot = nullptr;
  if (!lookup(key, slot))
    throw std::out_of_range("no such key in the scope");
  return slot;
}

size_t SymbolTable::count(const char *key) const
{
  if (mayOwn(key) && own_.count(key))
    return 1;
  return source_ && source_->mayOwn(key) && !hiddenKeys().count(key) && source_->own_.count(key) ? 1 : 0;
}

void SymbolTable::set(const char *key, ValueSlot *slot)
{
  noteChange();
  if (slot)
    slot->holders = slot->holders == SLOT_UNHELD ? SLOT_HELD_ONCE : SLOT_SHARED;
  if (!views_.isEmpty())
    keepForViews(key);
  putOwn(key, slot);
}

void SymbolTable::materializeAll() const
{
  if (!source_)
    return;
  for (const auto &[key, slot] : source_->own_.view())
    if (!own_.count(key) && !hiddenKeys().count(key))
      putOwn(key, copy_slot(arena_, slot, forgets_));
}

bool SymbolTable::readsForgottenVariable(const char *key) const
{
  if (!source_ || !forgets_ || !source_->mayOwn(key) || holdsOrHides(key))
    return false;
  // The source is no view: its variable keys are its variables' entries.
  return source_->variableKeys().count(key) != 0;
}

void SymbolTable::clear()
{
  noteChange();
  for (SymbolTable *view : views_.view())
  {
    view->materializeAll();
    view->source_ = nullptr;
    view->hiddenKeys().reset(view->arena_);
    for (const auto &[key, slot] : view->own_.view())
      if (slot && is_variable(slot))
        view->variableKeys().get(view->arena_).emplace(key, slot);
    if (KeyMap *keys = view->variableKeys().held())
      keys->stamp = newStamp();
  }
  views_.reset(arena_);
  if (source_)
  {
    // Views end mostly in the reverse order they began (nested branches
    // copy the same level): searched from the newest.
    ViewList &list = *source_->views_.held();
    list.erase(std::next(std::find(list.rbegin(), list.rend(), this)).base());
    source_ = nullptr;
  }
  for (const auto &entry : own_.view())
    if (ValueSlot *slot = entry.second; slot && slot->holders == SLOT_HELD_ONCE && !slot->aliased)
    {
      slot->~ValueSlot();
      arena_->recycle(slot, sizeof(ValueSlot));
    }
  own_.reset(arena_);
  ownKeys_ = 0;
  keys_.reset(arena_);
}

void enterSlot(ValueScope *scope, const char *key, ValueSlot *slot) { scope->symbols.set(key, slot); }

ValueScope *copyScopeChain(const ValueScope *scope, Arena *arena, bool forFunction)
{
  return copy_levels(scope, arena, forFunction, nullptr, true);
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
  merge_levels(
    into, from, [mergeFlags](ValueSlot *a, const ValueSlot *b) { mergeValueSlot(a, b, mergeFlags); }, true);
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
  merge_levels(into, from, [](ValueSlot *a, const ValueSlot *b) { mergeValueSlotLoose(a, b); }, false);
}

void assignScopeChain(ValueScope *into, const ValueScope *from)
{
  for_level_pairs(into, from,
                  [](SymbolTable &a, const SymbolTable &b) { SymbolTableAccess::assignLevel(a, b, false); });
}

void moveScopeChain(ValueScope *into, ValueScope *from)
{
  for_level_pairs(into, from,
                  [](SymbolTable &a, const SymbolTable &b) { SymbolTableAccess::assignLevel(a, b, true); });
  releaseScopeChain(from);
}

ValueScope *newValueScope(Arena *arena, ValueScope *parent, Node *owner)
{
  return new (arena->allocateRecyclable(sizeof(ValueScope))) ValueScope(arena, parent, owner);
}

void releaseScopeChain(ValueScope *scope)
{
  while (scope)
  {
    ValueScope *parent = scope->parent;
    scope->symbols.clear();
    // Nothing else keeps a released level: slots keep the depth of their
    // last write, views and lookups went with the clear.
    if (!scope->declares)
    {
      Arena *arena = scope->symbols.arena();
      scope->~ValueScope();
      arena->recycle(scope, sizeof(ValueScope));
    }
    scope = parent;
  }
}

ValueScope *findScope(ValueScope *chain, const Node *owner)
{
  for (; chain; chain = chain->parent)
    if (chain->owner == owner)
      return chain;
  return nullptr;
}

uint32_t ModifiedNameIndex::hashOf(Node *owner, const char *key)
{
  uint64_t h = uint64_t(reinterpret_cast<uintptr_t>(owner)) * 0x9E3779B97F4A7C15ull;
  for (const unsigned char *p = reinterpret_cast<const unsigned char *>(key); *p; p++)
    h = (h ^ *p) * 0x100000001B3ull;
  return uint32_t(h ^ (h >> 32));
}

void ModifiedNameIndex::grow()
{
  const uint32_t size = cells_ ? (mask_ + 1) * 2 : 8;
  uint64_t *old = cells_;
  const uint32_t old_size = cells_ ? mask_ + 1 : 0;
  cells_ = static_cast<uint64_t *>(arena_->allocateRecyclable(size * sizeof(uint64_t)));
  memset(cells_, 0, size * sizeof(uint64_t));
  mask_ = size - 1;
  for (uint32_t i = 0; i < old_size; i++)
    if (const uint64_t cell = old[i])
    {
      uint32_t j = uint32_t(cell >> 32) & mask_;
      while (cells_[j])
        j = (j + 1) & mask_;
      cells_[j] = cell;
    }
  if (old)
    arena_->recycle(old, old_size * sizeof(uint64_t));
}

void ModifiedNameIndex::add(uint32_t position, uint32_t hash)
{
  if (!cells_ || (count_ + 1) * 4 > (mask_ + 1) * 3)
    grow();
  uint32_t i = hash & mask_;
  while (cells_[i])
    i = (i + 1) & mask_;
  cells_[i] = (uint64_t(hash) << 32) | (uint64_t(position) + 1);
  count_++;
}

namespace
{
bool holds_modified_name(const FunctionRecord *record, const char *key, Node *owner, uint32_t hash)
{
  if (record->modifiedIndex.find(record->modifiedNames, owner, key, hash) >= 0)
    return true;
  for (const VariableSet *set : record->variableSets)
    if (set->owner == owner && set->index.find(set->names, owner, key, hash) >= 0)
      return true;
  return false;
}
} // namespace

bool hasModifiedName(const FunctionRecord *record, const char *key, Node *owner)
{
  return holds_modified_name(record, key, owner, ModifiedNameIndex::hashOf(owner, key));
}

void addModifiedName(FunctionRecord *record, const char *key, Node *owner)
{
  const uint32_t hash = ModifiedNameIndex::hashOf(owner, key);
  if (holds_modified_name(record, key, owner, hash))
    return;
  record->modifiedIndex.add(uint32_t(record->modifiedNames.size()), hash);
  record->modifiedNames.push_back({owner, key});
}

namespace
{
// Whether `newer` holds every name of `older` by the chain of sets each
// made holding the one before (followed a few links: only a shortcut).
bool extends_set(const VariableSet *newer, const VariableSet *older)
{
  constexpr int kLinks = 8;
  for (int i = 0; newer && i <= kLinks; i++, newer = newer->extends)
    if (newer == older)
      return true;
  return false;
}
} // namespace

void addVariableSet(FunctionRecord *record, const VariableSet *set)
{
  for (const VariableSet *&held : record->variableSets)
  {
    if (extends_set(held, set))
      return;
    if (extends_set(set, held))
    {
      held = set;
      return;
    }
  }
  record->variableSets.push_back(set);
}

const VariableSet *FunctionRecord::variableSetOf(const SymbolTable *level) const
{
  for (const VariableSet *set : variableSets)
    if (set->level == level && set->stamp == level->variablesStamp())
      return set;
  return nullptr;
}

const VariableSet *variableSetOf(const SymbolTable &level, Arena *arena)
{
  SymbolTable::KeyMap *keys = level.variableKeys().held();
  if (!keys || keys->empty())
    return nullptr;
  if (keys->set && keys->set->stamp == keys->stamp)
    return keys->set;
  Node *owner = declaringOwner(keys->begin()->second);
  for (const auto &entry : *keys)
    if (declaringOwner(entry.second) != owner)
      return nullptr;
  auto *set = arena->make<VariableSet>(arena, &level, owner);
  set->names.reserve(keys->size());
  for (const auto &entry : *keys)
  {
    set->index.add(uint32_t(set->names.size()), ModifiedNameIndex::hashOf(owner, entry.first));
    set->names.push_back({owner, entry.first});
  }
  if (const VariableSet *older = keys->set)
    if (older->owner == owner &&
        std::all_of(older->names.begin(), older->names.end(), [&](const ModifiedName &m) { return set->holds(m.key); }))
      set->extends = older;
  keys->set = set;
  return set;
}

bool SymbolTable::shadowsVariablesAs(const Node *owner) const
{
  if (!source_)
    return true;
  const Map &variables = source_->variableKeys().view();
  for (const auto &[key, slot] : own_.view())
    if (variables.count(key) && (!slot || !is_variable(slot) || declaringOwner(slot) != owner))
      return false;
  for (const auto &entry : hiddenKeys().view())
    if (variables.count(entry.first))
      return false;
  return true;
}

void mergeNestedFunctionRecord(FunctionRecord *enclosing, const FunctionRecord *nested)
{
  for (const ModifiedName &m : nested->modifiedNames)
    if (m.owner != enclosing->enclosingFunction)
      addModifiedName(enclosing, m.key, m.owner);
  for (const VariableSet *set : nested->variableSets)
    if (set->owner != enclosing->enclosingFunction)
      addVariableSet(enclosing, set);
}

} // namespace SQCompilation
