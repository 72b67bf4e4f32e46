#pragma once
// What the checker knows about the names in view while it follows one
// file's flow: nested ValueScopes mapping a name (or an access-path text)
// to a ValueSlot, the SymbolRecord of each declaration, the known script
// constants behind values, and one FunctionRecord per function met. Every
// record lives in the run's arena and dies with it, the scopes of blocks,
// loops and functions too: slots point at the level that last wrote them.
#include <nuvel/compiler/ast.h>
#include <nuvel/object.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <set>
#include <vector>

namespace SQCompilation
{

enum SymbolKind : SQInt32
{
  SK_EXCEPTION = 0,
  SK_FUNCTION = 1,
  SK_CLASS = 2,
  SK_TABLE = 3,
  SK_VAR = 4,
  SK_BINDING = 5,
  SK_CONST = 6,
  SK_ENUM = 7,
  SK_ENUM_CONST = 8,
  SK_PARAM = 9,
  SK_FOREACH = 10,
  SK_IMPORT = 11,
  SK_SYNTHETIC = 12,
};

// "exception", "function", ... "synthetic"; "<unknown>" for other numbers.
const char *symbolKindName(SQInt32 kind);

enum ValueState : SQInt32
{
  VS_EXPRESSION = 0,
  VS_INITIALIZED = 1,
  VS_MULTIPLE = 2,
  VS_UNKNOWN = 3,
  VS_DECLARED = 4,
};

// The one property the flag words track: in the low word "may be null",
// in the high word "known not null".
constexpr SQUnsignedInteger32 VF_NULL = 2;
constexpr uint64_t VF_MAY_BE_NULL = uint64_t(VF_NULL);
constexpr uint64_t VF_KNOWN_NOT_NULL = uint64_t(VF_NULL) << 32;

// The state of two joined flows of a variable (symmetric; equal states
// stay, unknown absorbs, everything else becomes VS_MULTIPLE).
ValueState joinValueStates(SQInt32 a, SQInt32 b);

// Allocation from an arena for the standard containers: small blocks given
// back (map and set nodes, short vectors' old storage) are reused for the
// next of their size; the rest goes with the arena.
template <class T> struct ArenaAllocator
{
  using value_type = T;
  explicit ArenaAllocator(Arena *a) : arena(a) {}
  template <class U> ArenaAllocator(const ArenaAllocator<U> &other) : arena(other.arena) {}
  T *allocate(size_t n) { return static_cast<T *>(arena->allocateRecyclable(n * sizeof(T))); }
  void deallocate(T *p, size_t n) { arena->recycle(p, n * sizeof(T)); }
  template <class U> bool operator==(const ArenaAllocator<U> &other) const { return arena == other.arena; }
  Arena *arena;
};

// strcmp's order, without a call: scope keys are short names and paths
// (a function of many locals holds "v1" to "v150"), which differ within a
// few bytes, or the same pooled text.
struct CStringLess
{
  bool operator()(const char *a, const char *b) const
  {
    if (a == b)
      return false;
    for (;; a++, b++)
    {
      const auto x = static_cast<unsigned char>(*a), y = static_cast<unsigned char>(*b);
      if (x != y)
        return x < y;
      if (x == 0)
        return false;
    }
  }
};

// A container made in the arena at its first change. A file's analysis
// makes a level for every block, branch and function of every copied chain,
// and most levels never hold an entry of their own, a variable key, a hidden
// key or a view: an empty container costs one pointer instead of its header.
template <class T> class LazyArenaContainer
{
public:
  const T &view() const { return held_ ? *held_ : none(); }
  T &get(Arena *arena)
  {
    if (!held_)
      held_ = new (arena->allocateRecyclable(sizeof(T))) T(typename T::allocator_type(arena));
    return *held_;
  }
  // Empty again, the container and its storage handed back to the arena
  // for reuse: most cleared levels are never filled again.
  void reset(Arena *arena)
  {
    if (!held_)
      return;
    held_->~T();
    arena->recycle(held_, sizeof(T));
    held_ = nullptr;
  }
  bool isEmpty() const { return !held_ || held_->empty(); }
  template <class K> size_t count(const K &key) const { return held_ ? held_->count(key) : 0; }
  void clear()
  {
    if (held_)
      held_->clear();
  }
  T *held() const { return held_; }

private:
  static const T &none()
  {
    static const T none{typename T::allocator_type(nullptr)};
    return none;
  }
  T *held_ = nullptr;
};

struct ValueScope;
struct ValueSlot;
struct VariableSet;

// Where a known script constant came from, for "You can find %s here.".
struct ConstantValueRecord
{
  SQObject value; // one reference, dropped when the checker goes away
  SQInt32 line;
  SQInt32 column;
  SQInt32 width;
};

// The declarator of an imported name (the compiler's ImportRecord is a whole
// import statement).
struct ImportDeclarator
{
  SQInt32 line;
  SQInt32 column;
  const char *name;
};

struct SymbolRecord
{
  // The declaring node; an ImportDeclarator for imports; null for external
  // bindings and for names first met as assignment targets.
  const void *declarator;
  SQInt32 kind;
  uint8_t declared;
  uint8_t used;
  uint8_t readAfterWrite;
  ValueScope *scope;
};

// Pointers first, then the narrow fields: every copied level copies its
// slots (the commonest record of a run), so the record stays at 56 bytes.
struct ValueSlot
{
  SymbolRecord *symbol;
  Expr *expression;
  ConstantValueRecord *knownValue;
  ValueSlot *aliasOf;
  uint64_t flags;
  SQInt32 assignedAtStep;
  SQInt32 aliasStep;
  // The depth of the level that last wrote the variable, -1 for none (the
  // depth, not the level: a released level's record is reused).
  SQInt32 lastWriteDepth;
  int8_t state; // a ValueState
  uint8_t assigned;
  // Some slot's aliasOf points here: this record, not only its content,
  // is what that alias reads later (a copy of the record is no target).
  uint8_t aliased;
  // How many levels hold the record (a SlotHolders): the one level that
  // holds it hands it back to the arena when it is cleared, unless it is
  // aliased.
  uint8_t holders = 0;

  // Forgets the value: no expression, no known value, no flags.
  void forgetValue(SQInt32 new_state);
  // Whether forgetValue(VS_UNKNOWN) would change nothing.
  bool isForgotten() const { return state == VS_UNKNOWN && !expression && !knownValue && !flags; }
};
static_assert(sizeof(ValueSlot) == 56, "a slot is copied into every level that reads it");

// ValueSlot::holders: a new record is held by no level, the first level it
// is entered into (or the level a copy is made for) holds it alone, and a
// second level, or a table of the checker that finds it again later
// (markSlotShared), keeps it for the rest of the run.
enum SlotHolders : uint8_t
{
  SLOT_UNHELD = 0,
  SLOT_HELD_ONCE = 1,
  SLOT_SHARED = 2,
};
inline void markSlotShared(ValueSlot *slot) { slot->holders = SLOT_SHARED; }

// The entries of one scope level. A copied level is a view: it reads the
// copied level's entries through, each seen as the copy would hold it (for
// a nested function an outer variable's value forgotten, for a branch or a
// loop as it stands), and makes its own copy of an entry the first time the
// entry is looked up. So entering a function, a branch or a loop costs what
// its body looks at, not what the file has declared.
// While a view is alive, a write to the level it reads first hands the old
// entry (or its absence) to the view, so the view keeps what the level held
// when it was copied. Only copyScopeChain makes views; the functions below
// and the scope-chain operations are the only way in.
class SymbolTable
{
public:
  using Map =
    std::map<const char *, ValueSlot *, CStringLess, ArenaAllocator<std::pair<const char *const, ValueSlot *>>>;

  explicit SymbolTable(Arena *arena);

  // A count of the changes that can alter what a lookup along some chain
  // answers: a level made, emptied, turned into a view, or a key entered
  // (see noteChange). A lookup that makes a view's own copy of an entry it
  // read through changes no answer. Lookups remembered with the count stand
  // while it stays (per thread: a run is on the compiling thread).
  static uint64_t changes() { return changes_; }
  static void noteChange() { changes_++; }
  // Views point at their table: it stays where it was made.
  SymbolTable(const SymbolTable &) = delete;
  SymbolTable &operator=(const SymbolTable &) = delete;

  // A key text with its bit (see keyBit) worked out once, for a lookup that
  // climbs a whole chain.
  struct Key
  {
    explicit Key(const char *key) : text(key), bit(keyBit(key)) {}
    const char *text;
    uint32_t bit;
  };
  // Whether the key is entered (its slot, possibly null, in `slot`). The
  // slot may be changed by the caller. Inline, the answer of the many
  // levels that never held the key.
  bool lookup(const Key &key, ValueSlot *&slot) const
  {
    if (!(ownKeys_ & key.bit) && (!source_ || !(source_->ownKeys_ & key.bit)))
      return false;
    return lookupHeld(key.text, slot);
  }
  bool lookup(const char *key, ValueSlot *&slot) const { return lookup(Key(key), slot); }
  // The slot under the key; std::out_of_range when the key is not entered.
  ValueSlot *at(const char *key) const;
  size_t count(const char *key) const;
  // Inserts or overwrites the key.
  void set(const char *key, ValueSlot *slot);
  // Empties the table (a view stops reading through).
  void clear();

  bool isView() const { return source_ != nullptr; }
  Arena *arena() const { return arena_; }
  // Whether a view sees the source's variables with their values forgotten
  // (a nested function's view).
  bool forgetsInherited() const { return forgets_; }
  const SymbolTable *source() const { return source_; }
  // The entries the table holds itself, in key order (for a level that is
  // no view: all of them).
  const Map &own() const { return own_.view(); }
  // For a view that forgets what it inherits: the source's variables it
  // reads through, in key order.
  template <class F> void forEachInheritedVariable(F f) const
  {
    if (!source_ || !forgets_)
      return;
    const bool hides = !hiddenKeys().isEmpty();
    for (const auto &[key, slot] : source_->variableKeys().view())
      if (!(mayOwn(key) && own_.count(key)) && !(hides && hiddenKeys().count(key)))
        f(key, slot);
  }
  // For a view: whether every entry it holds under a variable key of the
  // source is a variable of that owner, and it hides none of them (so it
  // records the source's variables as their set gives them).
  bool shadowsVariablesAs(const Node *owner) const;
  // The entries the view holds itself, for the set's users.
  template <class F> void forEachOwnEntry(F f) const
  {
    for (const auto &[key, slot] : own_.view())
      f(key, slot);
  }
  // Whether a view holds the key itself or hides it.
  bool holdsOrHides(const char *key) const
  {
    return (mayOwn(key) && own_.count(key)) || hiddenKeys().count(key);
  }
  // A stamp of the level's variables: it changes whenever a variable key is
  // entered or dropped or its slot replaced, and is never given twice.
  uint64_t variablesStamp() const
  {
    const KeyMap *keys = variableKeys().held();
    return keys ? keys->stamp : 0;
  }
  // Before the caller changes the slot of an entry the table holds itself:
  // every view keeps the entry as it stands (what lookup does first).
  void keepEntryForViews(const char *key) const
  {
    if (!views_.isEmpty())
      keepForViews(key);
  }
  // Every entry of a view made its own (a no-op for other tables).
  void materializeAll() const;
  // Whether a nested function's view reads the key through without holding
  // it and sees a variable there: its value is seen forgotten already.
  bool readsForgottenVariable(const char *key) const;

private:
  // The scope-chain operations' access (valueScope.cpp).
  friend struct SymbolTableAccess;
  friend const VariableSet *variableSetOf(const SymbolTable &level, Arena *arena);

  // The view's own copy of an inherited key, made now; false when the
  // source does not hold the key or the view hides it.
  bool inherit(const char *key) const;
  // lookup where this table or its source may hold the key.
  bool lookupHeld(const char *key, ValueSlot *&slot) const;
  // Before this table changes the key: every view keeps its present entry.
  void keepForViews(const char *key) const;
  void putOwn(const char *key, ValueSlot *slot) const;
  void makeViewOf(const SymbolTable *source, bool forgets);

  // One bit per key text (from its first two bytes) of every key own_ has
  // held since it was last cleared: a lookup climbs every level of the
  // chain, and most levels never held the name, so a clear bit answers
  // "not here" without a search of the map. 32 bits, so that a level (one
  // is made for every level of every copied chain) stays 72 bytes.
  static uint32_t keyBit(const char *key)
  {
    const unsigned first = static_cast<unsigned char>(key[0]);
    const unsigned second = first ? static_cast<unsigned char>(key[1]) : 0;
    return uint32_t(1) << (((first * 0x9E3779B1u) ^ (second * 0x85EBCA77u)) >> 27);
  }
  bool mayOwn(const char *key) const { return (ownKeys_ & keyBit(key)) != 0; }

  static inline thread_local uint64_t changes_ = 1;

  Arena *arena_;
  mutable uint32_t ownKeys_ = 0;
  bool forgets_ = false;
  mutable LazyArenaContainer<Map> own_;
  // For a view: the keys the source gained after the view was made (their
  // slots null). For another level: the entries of own_ whose slots are
  // variables, slots included (an outer function's call may forget every
  // variable in view, and own_ may hold many more keys: paths, functions).
  // A view keeps no variable keys (only levels views read are asked for
  // them), so one container serves both.
  struct KeyMap : Map
  {
    using Map::Map;
    uint64_t stamp = newStamp();
    // The variables as a shared set, made for some stamp (variableSetOf).
    const VariableSet *set = nullptr;
  };
  static uint64_t newStamp() { return ++stamps_; }
  static inline thread_local uint64_t stamps_ = 0;
  mutable LazyArenaContainer<KeyMap> keys_;
  LazyArenaContainer<KeyMap> &hiddenKeys() const { return keys_; }
  LazyArenaContainer<KeyMap> &variableKeys() const { return keys_; }
  const SymbolTable *source_ = nullptr;
  using ViewList = std::vector<SymbolTable *, ArenaAllocator<SymbolTable *>>;
  mutable LazyArenaContainer<ViewList> views_;
};

struct ValueScope
{
  // step and depth follow the parent (its step + 1, its depth + 1; 0 and 0
  // without one).
  ValueScope(Arena *arena, ValueScope *parent_scope, Node *owner_node);

  // Cut off from its parent at the end of its block or function (its
  // unused names are reported from it alone).
  void detach()
  {
    parent = nullptr;
    SymbolTable::noteChange();
  }

  SQInt32 step;
  SQInt32 depth;
  Node *owner; // the function the scope belongs to; null at file level
  ValueScope *parent;
  SymbolTable symbols;
  // A symbol was declared here and keeps pointing at the level, so its
  // record is not reused when the level is released.
  bool declares = false;
};

// A level in the arena, in the record of a released one when there is one.
ValueScope *newValueScope(Arena *arena, ValueScope *parent, Node *owner);

// The function whose scope declared the slot's symbol (null at file level).
inline Node *declaringOwner(const ValueSlot *slot)
{
  return slot->symbol->scope ? slot->symbol->scope->owner : nullptr;
}

struct ModifiedName
{
  Node *owner;
  const char *key;
};

// The names a function record holds, found by a hash of owner and key text
// instead of an ordered search: a call that forgets every variable in view
// records each of them, so a file of many top-level names asks for each
// one at every such call, and an ordered search would compare texts that
// mostly share their first bytes ("h1", "h10", "h100"). Each cell holds an
// index into the record's list (plus one; 0 is empty) and the hash; the
// cells live in the arena and double at three quarters full.
class ModifiedNameIndex
{
public:
  explicit ModifiedNameIndex(Arena *arena) : arena_(arena) {}
  // The list position of {owner, key} in `names` (of which the index holds
  // every entry), or -1.
  template <class List> SQInt32 find(const List &names, Node *owner, const char *key, uint32_t hash) const
  {
    if (!cells_)
      return -1;
    for (uint32_t i = hash & mask_;; i = (i + 1) & mask_)
    {
      const uint64_t cell = cells_[i];
      if (!cell)
        return -1;
      if (uint32_t(cell >> 32) == hash)
      {
        const ModifiedName &m = names[size_t(uint32_t(cell) - 1)];
        if (m.owner == owner && (m.key == key || strcmp(m.key, key) == 0))
          return SQInt32(uint32_t(cell) - 1);
      }
    }
  }
  // Enters list position `position` under the hash (not already entered).
  void add(uint32_t position, uint32_t hash);
  static uint32_t hashOf(Node *owner, const char *key);

private:
  void grow();
  Arena *arena_;
  uint64_t *cells_ = nullptr;
  uint32_t mask_ = 0;
  uint32_t count_ = 0;
};

// Every variable of one level (no view) as it stood at one stamp, each
// with the one owner they all had: what a function records when a call of
// something unknown forgets every variable it sees there. A file's many
// top-level names would otherwise be copied into the record of every
// function that calls something unknown; the set is made once per stamp of
// the level and shared by those records.
struct VariableSet
{
  VariableSet(Arena *arena, const SymbolTable *of, Node *owner_node)
    : level(of), stamp(of->variablesStamp()), owner(owner_node), names(ArenaAllocator<ModifiedName>(arena)),
      index(arena)
  {}
  bool holds(const char *key) const
  {
    return index.find(names, owner, key, ModifiedNameIndex::hashOf(owner, key)) >= 0;
  }
  const SymbolTable *level;
  uint64_t stamp;
  Node *owner;
  std::vector<ModifiedName, ArenaAllocator<ModifiedName>> names; // in key order
  ModifiedNameIndex index;
  // The level's set made before this one, when this one holds all its
  // names (a level mostly only gains variables): a record holding the older
  // one takes this one in its place.
  const VariableSet *extends = nullptr;
};

struct FunctionRecord
{
  Node *enclosingFunction = nullptr;
  std::vector<ModifiedName, ArenaAllocator<ModifiedName>> modifiedNames; // in the order first recorded
  // The same names, to find one without a walk of the list.
  ModifiedNameIndex modifiedIndex;
  FunctionExpr *function = nullptr;
  std::vector<const char *, ArenaAllocator<const char *>> parameterNames;
  // Whole sets of names: every variable of a level at one stamp, shared
  // with the other records that took them (see VariableSet).
  std::vector<const VariableSet *, ArenaAllocator<const VariableSet *>> variableSets;

  FunctionRecord(Arena *arena, FunctionExpr *f, Node *enclosing)
    : enclosingFunction(enclosing), modifiedNames(ArenaAllocator<ModifiedName>(arena)), modifiedIndex(arena),
      function(f), parameterNames(ArenaAllocator<const char *>(arena)),
      variableSets(ArenaAllocator<const VariableSet *>(arena))
  {}
  // The attached set of the level's variables as they stand, or null.
  const VariableSet *variableSetOf(const SymbolTable *level) const;
};

// Inserts or overwrites the key in the scope's map.
void enterSlot(ValueScope *scope, const char *key, ValueSlot *slot);

// A copy of the whole chain (parents first) in the arena, returning the
// copy of `scope`. Steps restart in the copy; slots are new but share their
// SymbolRecords. The copy is made of views (see SymbolTable), which the
// copy's release ends. forFunction: an outer variable's value is unknown
// inside a nested function, which may run after the variable changed.
ValueScope *copyScopeChain(const ValueScope *scope, Arena *arena, bool forFunction);

// Joins of two flows into `into`.
void mergeValueSlot(ValueSlot *into, const ValueSlot *from, bool mergeFlags);
void mergeScopeChains(ValueScope *into, const ValueScope *from, bool mergeFlags);
void mergeValueSlotLoose(ValueSlot *into, const ValueSlot *from);
void mergeScopeChainsLoose(ValueScope *into, const ValueScope *from);
// One flow replaces another: from's slot objects are entered into into's
// maps, level by level.
void assignScopeChain(ValueScope *into, const ValueScope *from);
// assignScopeChain, then releaseScopeChain(from): the slots that from's
// levels alone held move into into's levels, and the ones they replace
// there go back to the arena.
void moveScopeChain(ValueScope *into, ValueScope *from);
// Empties the symbol tables of the scope and all its parents (the slots
// stay in the arena; a scope whose parent link was cut stops there).
void releaseScopeChain(ValueScope *scope);
// The first scope of the chain with that owner, or null.
ValueScope *findScope(ValueScope *chain, const Node *owner);

// Appends {owner, key} unless an entry with that owner and key text exists.
void addModifiedName(FunctionRecord *record, const char *key, Node *owner);
// Whether the record holds {owner, key}, in its list or a set.
bool hasModifiedName(const FunctionRecord *record, const char *key, Node *owner);
// Attaches the set unless the record has it, or a set that holds all its
// names, already; a set of the record it holds all names of gives way.
void addVariableSet(FunctionRecord *record, const VariableSet *set);
// The set of the level's variables as they stand, made once per stamp;
// null when the level has no variables or they have different owners.
const VariableSet *variableSetOf(const SymbolTable &level, Arena *arena);
// At the end of a nested function's analysis: each of its modified names
// and variable sets whose owner is not the enclosing record's own
// enclosing function goes up into the enclosing record.
void mergeNestedFunctionRecord(FunctionRecord *enclosing, const FunctionRecord *nested);

} // namespace SQCompilation
