// The shared state: construction, set-up, teardown order, metamethod names,
// type classes and the scratch pad.
#include <nuvel/class.h>
#include <nuvel/closure.h>
#include <nuvel/sharedState.h>
#include <nuvel/string.h>
#include <nuvel/table.h>
#include <nuvel/weakRef.h>

#include <debug/tarsLog.h>

#include <atomic>
#include <chrono>
#include <random>

namespace
{
// Builds and tears down the state that one script system shares: string table, metamethod names,
// type classes, registry tables, reference table and collector chain. sq_new_shared_state makes
// the allocation context, constructs the state and then calls Init, which needs the string table
// before it can make any name. Teardown runs the hooks first, while the tables and the root thread
// are still there, then drops the shared values, clears the collector chain and deletes the string
// table near the end.
constexpr const SQChar *TYPE_NAMES[] = {"null",     "table",       "array",    "closure",   "string",
                                        "userdata", "integer",     "float",    "userpointer", "function",
                                        "generator", "thread",     "class",    "instance",  "bool"};
constexpr const SQChar *META_METHOD_NAMES[MT_LAST] = {
    "_add",   "_sub", "_mul",  "_div",    "_unm",    "_modulo", "_set",     "_get",     "_typeof",
    "_nexti", "_cmp", "_call", "_cloned", "_newslot", "_delslot", "_tostring", "_lock"};
constexpr const SQChar *KEY_STRINGS[SQ_KEY_STRING_COUNT] = {"func",  "source", "line",  "awaited", "kind",
                                                            "locals", "localsMore", "name", "type", "value",
                                                            "count", "gstate", "captured"};

// Finalizes before dropping the reference, because the drop alone would leave a table that
// something else still holds as it was. A slot that holds no table is just set to null.
void finalize_table(SQObjectPtr &t)
{
  if (t.tag == OT_TABLE)
    t.val.pTable->Finalize();
  t.Null();
}
} // namespace

SQUnsignedInteger32 sq_random_seed()
{
  static std::atomic<SQUnsignedInteger32> counter{0};
  // fetch_add returns the old value, so the step is added again: 12345 on the first call, 24690 on
  // the second. Calls within one clock tick thus still differ.
  SQUnsignedInteger32 n = counter.fetch_add(12345) + 12345;
  auto c = SQUnsignedInteger32(std::chrono::steady_clock::now().time_since_epoch().count());
  // Equal values would xor to 0. As x ^ (x >> 10) is 0 only for x = 0, returning 1 here keeps the
  // seed from ever being 0.
  if (n == c)
    return 1;
  SQUnsignedInteger32 x = n ^ c;
  return x ^ (x >> 10);
}

namespace
{
// Unpredictable from outside: the operating system's randomness, or where
// that fails the clock and the system's address.
SQHash string_hash_seed(const void *salt)
{
  try
  {
    std::random_device rd;
    // The shift binds tighter than the xor: the first draw fills the high half, the second the low
    // half.
    return SQHash(rd()) << 32 ^ SQHash(rd());
  }
  catch (...)
  {
    SQHash t = SQHash(std::chrono::steady_clock::now().time_since_epoch().count());
    return (t ^ SQHash(reinterpret_cast<uintptr_t>(salt))) * 0x9e3779b97f4a7c15ull;
  }
}
} // namespace

SQSharedState::SQSharedState(SQAllocContext *ctx)
    : allocCtx(ctx), metaMethodNames(ctx), typeNames(ctx), refsTable(ctx), seed(sq_random_seed()),
      stringSeed(string_hash_seed(this))
{
}

void SQSharedState::Init()
{
  gcChain = nullptr;
  scratchPad = nullptr;
  scratchPadSize = 0;
  // Comes before the first name, since every string made below is added to this table.
  stringTable = sq_new_object<SQStringTable>(allocCtx, this);
  // Strings in the pool find their table through the context.
  if (allocCtx)
    allocCtx->strings = stringTable;
  metaMethodMap = SQTable::Create(this, MT_LAST);
  for (const SQChar *name : TYPE_NAMES)
    typeNames.push_back(SQObjectPtr(this, name, -1));
  for (SQInteger i = 0; i < MT_LAST; i++)
  {
    SQObjectPtr name(this, META_METHOD_NAMES[i], -1);
    // The list gives the name for a number, as GetMetaMethod needs, and the map the number for a
    // name, as MetaMethodIndex needs: _add is 0, _sub is 1. The order of META_METHOD_NAMES must
    // therefore follow SQMetaMethod.
    metaMethodNames.push_back(name);
    metaMethodMap.val.pTable->NewSlot(name, SQObjectPtr(i));
  }
  constructorName = SQObjectPtr(this, "constructor", -1);
  for (int i = 0; i < SQ_KEY_STRING_COUNT; i++)
    keyStrings[i] = SQObjectPtr(this, KEY_STRINGS[i], -1);
  registry = SQTable::Create(this, 0);
  consts = SQTable::Create(this, 0);
  // Must exist before the loop below, because BuildTypeClass stores the doc texts in it.
  docObjects = SQTable::Create(this, 0);
  for (int slot = 0; slot < SQ_TC_COUNT; slot++)
  {
    SQClass *c = BuildTypeClass(sq_type_class_registration(slot), sq_type_class_tag(slot));
    if (c)
      typeClasses[slot] = c;
  }
}

SQSharedState::~SQSharedState()
{
  if (asyncRuntime && asyncShutdown)
    asyncShutdown(this);
  if (releaseHook)
  {
    SQSharedReleaseHook hook = releaseHook;
    // Cleared before the call, so the hook cannot be run a second time from here.
    releaseHook = nullptr;
    hook(RootThread(), foreignPtr, 0);
  }
  constructorName.Null();
  for (SQObjectPtr &k : keyStrings)
    k.Null();
  finalize_table(registry);
  finalize_table(consts);
  finalize_table(metaMethodMap);
  finalize_table(docObjects);
  while (!typeNames.empty())
  {
    typeNames.top().Null();
    typeNames.pop_back();
  }
  if (rootVm.tag == OT_THREAD)
    rootVm.val.pCollectable->Finalize();
  rootVm.Null();
  sq_vm_assign_to_alloc_context(allocCtx, nullptr);
  for (SQObjectPtr &c : typeClasses)
    c.Null();
  // Lets go of what native code still keeps, so that the chain walk can free objects nobody else
  // counts.
  refsTable.Finalize();
  FinalizeChain();
  ForceReleaseLeftovers();
  typeNames.resize(0);
  typeNames.shrinktofit();
  metaMethodNames.resize(0);
  metaMethodNames.shrinktofit();
  // A string's release goes through its table, so the table has to outlast the names and objects
  // dropped above.
  if (stringTable)
    sq_delete_object(allocCtx, stringTable);
  stringTable = nullptr;
  if (allocCtx)
    allocCtx->strings = nullptr;
  if (scratchPad)
    sq_vm_free(allocCtx, scratchPad, SQUnsignedInteger(scratchPadSize));
  scratchPad = nullptr;
  scratchPadSize = 0;
  // The reference table's block goes with its destructor, last.
}

void SQSharedState::ForceReleaseLeftovers()
{
  // What something outside still holds goes now, whatever its count: the
  // reference is lost, so it is logged, and the object is freed rather than
  // waited for. One whose release keeps it alive (a hook that stores it
  // again) is taken off the chain and left, so this always ends.
  while (SQCollectable *t = gcChain)
  {
    logerr("script %s still referenced at close (%d references): freed", IdType2Name(t->GetType()),
           int(t->refCount & ~SQ_MARK_FLAG));
    t->refCount = 0;
    t->Release();
    // A freed object unlinks itself in its destructor, so finding t still at the head means that
    // its release left it alive.
    if (gcChain == t)
    {
      logerr("script %s kept itself alive at close: left", IdType2Name(t->GetType()));
      t->UnlinkFromChain();
    }
  }
}

void SQSharedState::DeferRelease(SQCollectable *c)
{
  // Its weak reference reads null from now on, as after the free.
  if (c->weakRef)
  {
    c->weakRef->target.tag = OT_NULL;
    c->weakRef->target.val.raw = 0;
  }
  c->UnlinkFromChain();
  // Off the chain, next is free to link the pending list. prev is null and the object is not the
  // head, so the unlink in its destructor does nothing.
  c->next = pendingReleases;
  pendingReleases = c;
}

void SQSharedState::DrainReleases()
{
  // A release may defer more objects and come back here. The running loop rereads the list head on
  // each turn and takes them too, so long ownership chains do not nest on the native stack.
  if (drainingReleases)
    return;
  drainingReleases = true;
  while (SQCollectable *c = pendingReleases)
  {
    // Taken off the list before its release, which may push new entries.
    pendingReleases = c->next;
    c->next = nullptr;
    c->Release();
  }
  drainingReleases = false;
}

void SQSharedState::FinalizeChain()
{
  // Each object is pinned while its turn lasts, so that cycles fall apart and
  // what nobody else holds is freed.
  if (!gcChain)
    return;
  SQCollectable *t = gcChain;
  ++t->refCount;
  while (t)
  {
    t->Finalize();
    // Read only after Finalize, which may have changed the links, and pinned before t is let go,
    // so that releasing t cannot free the object the walk goes to next.
    SQCollectable *nx = t->next;
    if (nx)
      ++nx->refCount;
    if (--t->refCount == 0)
      t->Release();
    t = nx;
  }
}

SQClass *SQSharedState::BuildTypeClass(const SQRegFunction *regs, SQUnsignedInteger32 type_tag)
{
  SQClass *c = sq_new_object<SQClass>(allocCtx, this, nullptr);
  SQObjectPtr hold(c); // frees the class when a registration fails
  c->isBuiltinType = 1;
  c->builtinType = type_tag;
  for (const SQRegFunction *r = regs; r && r->name; r++)
  {
    SQNativeClosure *nc = SQNativeClosure::Create(this, r->f, 0);
    SQObjectPtr ncp(nc);
    nc->nParamsCheck = r->nparamscheck;
    nc->name = SQObjectPtr(this, r->name, -1);
    if (r->typemask && !sq_compile_typemask(nc->typeCheck, r->typemask))
      return nullptr;
    if (r->pure)
      nc->pure = 1;
    if (r->nodiscard)
      nc->nodiscard = 1;
    // Keyed by the address of the native function, so two names registered for one function share
    // a key.
    if (r->doc)
      docObjects.val.pTable->NewSlot(SQObjectPtr(reinterpret_cast<SQUserPointer>(r->f)),
                                     SQObjectPtr(this, r->doc, -1));
    c->NewSlot(this, nc->name, ncp, true);
  }
  c->SetLocked();
  // Hand the class back at count 0, as every new object is.
  hold.val.pRefCounted = nullptr;
  // Emptied by hand: had hold dropped its reference itself, the count would reach 0 and the class
  // would be freed.
  hold.tag = OT_NULL;
  --c->refCount;
  return c;
}

SQInteger SQSharedState::MetaMethodIndex(const SQObject &name) const
{
  // Gives -1 for whatever is no metamethod name. The test of the map's tag also covers calls made
  // in teardown after the map is gone.
  SQObjectPtr idx;
  if (name.tag != OT_STRING || metaMethodMap.tag != OT_TABLE || !metaMethodMap.val.pTable->Get(name, idx) ||
      idx.tag != OT_INTEGER)
    return -1;
  return idx.val.nInteger;
}

unsigned char *SQSharedState::GetScratchPad(SQInteger size)
{
  // Zero or less asks for the pad as it is, which is null before the first real request.
  if (size <= 0)
    return scratchPad;
  SQInteger new_size;
  // Grows to one and a half times the request and halves once the pad is 32 times too large. A
  // request for 100 on an empty pad makes 150; a pad of 6400 shrinks to 3200 for a request of 200
  // but stays for 201.
  if (scratchPadSize < size)
    new_size = size + size / 2;
  else if (scratchPadSize >= 32 * size)
    new_size = scratchPadSize / 2;
  else
    return scratchPad;
  // The block may move, so a pointer from an earlier call must not be used after this one.
  scratchPad = static_cast<unsigned char *>(
      sq_vm_realloc(allocCtx, scratchPad, SQUnsignedInteger(scratchPadSize), SQUnsignedInteger(new_size)));
  scratchPadSize = new_size;
  return scratchPad;
}

SQUnsignedInteger SQSharedState::NextClassLockId()
{
  lastClassLockId = (lastClassLockId + 1) & SQ_CLASS_LOCK_ID_MASK;
  // When the mask wraps the counter to 0, 1 is taken instead: 0 is never handed out, but old ids
  // come round again.
  if (lastClassLockId == 0)
    lastClassLockId = 1;
  return lastClassLockId;
}

SQSharedState *sq_new_shared_state()
{
  SQAllocContext *ctx = nullptr;
  sq_vm_init_alloc_context(&ctx);
  SQSharedState *ss = sq_new_object<SQSharedState>(ctx, ctx);
  ss->Init();
  return ss;
}

void sq_delete_shared_state(SQSharedState *ss)
{
  if (!ss)
    return;
  // Read before the delete, as ss is gone afterwards; the context must outlive ss, whose
  // destructor frees blocks through it.
  SQAllocContext *ctx = ss->allocCtx;
  sq_delete_object(ctx, ss);
  sq_vm_destroy_alloc_context(&ctx);
}
