#pragma once
// What all threads of one script system share: allocation context, string
// table, reference table, registry/const/doc tables, metamethod names, type
// classes, key strings, the collector chain, the root thread, the host's
// hooks and option words, and per-system slots of the libraries.
#include <nuvel/object.h>
#include <nuvel/refTable.h>

namespace sqasync
{
struct Runtime;
}

// One member of a type class: a native function with its checks.
struct SQRegFunction
{
  const SQChar *name; // null ends a table
  SQFUNCTION f;
  SQInteger nparamscheck;
  const SQChar *typemask; // may be null
  const SQChar *doc;      // may be null
  bool pure;
  bool nodiscard;
};

// The type classes, in slot order.
enum SQTypeClassSlot
{
  SQ_TC_NULL,
  SQ_TC_INTEGER,
  SQ_TC_FLOAT,
  SQ_TC_BOOL,
  SQ_TC_STRING,
  SQ_TC_ARRAY,
  SQ_TC_TABLE,
  SQ_TC_FUNCTION,
  SQ_TC_GENERATOR,
  SQ_TC_THREAD,
  SQ_TC_CLASS,
  SQ_TC_INSTANCE,
  SQ_TC_WEAKREF,
  SQ_TC_USERDATA,
  SQ_TC_COUNT
};
// The registration table and the type tag of a type-class slot. The base
// library supplies the members; a table may be just its terminator.
const SQRegFunction *sq_type_class_registration(int slot);
SQUnsignedInteger32 sq_type_class_tag(int slot);

// The key strings, in order: "func", "source", "line", "awaited", "kind",
// "locals", "localsMore", "name", "type", "value", "count", "gstate", "captured".
enum SQKeyString
{
  SQ_KEY_FUNC,
  SQ_KEY_SOURCE,
  SQ_KEY_LINE,
  SQ_KEY_AWAITED,
  SQ_KEY_KIND,
  SQ_KEY_LOCALS,
  SQ_KEY_LOCALS_MORE,
  SQ_KEY_NAME,
  SQ_KEY_TYPE,
  SQ_KEY_VALUE,
  SQ_KEY_COUNT,
  SQ_KEY_GSTATE,
  SQ_KEY_CAPTURED,
  SQ_KEY_STRING_COUNT
};

using SQPRINTFUNCTION = void (*)(SQVM *v, const SQChar *fmt, ...);
using SQCOMPILERERROR = void (*)(SQVM *v, const SQChar *desc, const SQChar *source, SQInteger line,
                                 SQInteger column, const SQChar *extra);
// Receives every compiler diagnostic record; its type belongs to the compiler.
using SQCOMPILERDIAGCB = void (*)(SQVM *v, const void *diagnostic);
using SQSharedReleaseHook = void (*)(SQVM *root_vm, SQUserPointer p, SQInteger size);
// Told of every new step-point line the code generator records.
using SQCOMPILELINEHOOK = void (*)(SQVM *v, const SQChar *source_name, SQInteger line);
// The static analyser's module lookup: answers for a module required by a
// source without running any script code (SQ_ANALYZER_MODULE_*; exports
// set, borrowed, only when found).
using SQANALYZERMODULELOOKUP = SQInteger (*)(SQVM *v, SQUserPointer user, const SQChar *module_name,
                                             const SQChar *requesting_source, HSQOBJECT *exports);

// The marking work list of one collection (defined with the collector).
struct SQGCMarker;

struct SQSharedState
{
  SQAllocContext *allocCtx;
  SQObjectPtrVec metaMethodNames;
  SQObjectPtr metaMethodMap;
  SQObjectPtrVec typeNames;
  SQStringTable *stringTable = nullptr;
  SQRefTable refsTable;
  SQObjectPtr registry;
  SQObjectPtr consts;
  SQObjectPtr constructorName;
  SQCollectable *gcChain = nullptr;
  SQObjectPtr rootVm;
  SQObjectPtr typeClasses[SQ_TC_COUNT];
  SQObjectPtr keyStrings[SQ_KEY_STRING_COUNT];
  SQCOMPILERERROR compilerErrorHandler = nullptr;
  SQPRINTFUNCTION printFunc = nullptr;
  SQPRINTFUNCTION errorFunc = nullptr;
  SQCOMPILERDIAGCB compilerDiagCb = nullptr;
  SQCOMPILELINEHOOK compileLineHook = nullptr;
  SQANALYZERMODULELOOKUP analyzerModuleLookup = nullptr;
  SQUserPointer analyzerModuleLookupUser = nullptr;
  bool notifyAllExceptions = false;
  bool lineInfoInExpressions = false;
  bool varTrace = false;
  SQUnsignedInteger compilationOptions = 0;
  SQUnsignedInteger defaultLangFeatures = 20;
  SQUserPointer foreignPtr = nullptr;
  SQSharedReleaseHook releaseHook = nullptr;
  // The async runtime, null until one binds; binding also installs its
  // shutdown, which teardown runs first.
  sqasync::Runtime *asyncRuntime = nullptr;
  void (*asyncShutdown)(SQSharedState *ss) = nullptr;
  // Turns the generator of a called async function into a task; out gets
  // its future. 0, or -1 with the thread's last error set.
  SQInteger (*asyncLaunch)(SQVM *v, SQGenerator *gen, SQObjectPtr &out) = nullptr;
  SQObjectPtr docObjects;
  SQInt32 nextUniqueId = 1;
  SQUnsignedInteger32 randomState = 0;
  SQUnsignedInteger32 seed;
  // The key of the string hash, fixed for the system's life.
  SQHash stringSeed;
  SQUnsignedInteger32 watchdogLastKickMs = 0;
  SQUnsignedInteger32 watchdogTimeoutMs = 0;
  unsigned char *scratchPad = nullptr;
  SQInteger scratchPadSize = 0;
  // Lock identities handed to classes: 1, 2, ... never reused, so an inline
  // cache filled for a freed class cannot match a new one at its address.
  SQUnsignedInteger lastClassLockId = 0;
  // Set while a collection marks (its work list).
  SQGCMarker *gcMarker = nullptr;
  // Releases under way inside one another, and the objects whose release
  // waits because they were nested too deep (linked through `next`).
  SQInteger releaseDepth = 0;
  SQCollectable *pendingReleases = nullptr;
  bool drainingReleases = false;

  explicit SQSharedState(SQAllocContext *ctx);
  // Builds strings, tables and type classes; call once, right after construction.
  void Init();
  // Tears the system down in the fixed order: async runtime, release hook,
  // names and tables, root thread, type classes, native references, every
  // collectable object (finalized, then freed whoever holds it), string table.
  ~SQSharedState();
  SQSharedState(const SQSharedState &) = delete;
  SQSharedState &operator=(const SQSharedState &) = delete;

  SQVM *RootThread() const { return rootVm.tag == OT_THREAD ? rootVm.val.pThread : nullptr; }

  // A class built from a registration table, marked built-in and locked;
  // null when a type-mask text does not compile.
  SQClass *BuildTypeClass(const SQRegFunction *regs, SQUnsignedInteger32 type_tag);
  // Index of a metamethod name, -1 for anything else.
  SQInteger MetaMethodIndex(const SQObject &name) const;
  // A buffer of at least size bytes (size > 0); grows to 1.5 x the request,
  // halves when 32 x larger than it. Contents are not kept across a resize.
  unsigned char *GetScratchPad(SQInteger size);
  SQUnsignedInteger NextClassLockId();

  // Marks a collectable value (array, table, user data, closures, generator,
  // thread, prototype, class, instance, outer); ignores the rest. During a
  // collection this only queues the object on the work list, so marking
  // depth never grows the native stack.
  static void MarkObject(const SQObject &o, SQCollectable **marked_chain);
  static void MarkCollectable(SQCollectable *c, SQCollectable **marked_chain);
  void MarkRoots(SQCollectable **marked_chain);
  // Finalizes every object unreachable from the roots and lets counting free
  // them; returns how many were found. v: the thread asking (may be null).
  SQInteger CollectGarbage(SQVM *v);
  // Finds the unreachable objects without finalizing them: out becomes an
  // array of them (prototypes and outer cells left out), or null when there
  // are none; returns how many were found.
  SQInteger ResurrectUnreachable(SQObjectPtr &out);
  // The same, pushing the array (or null) onto the thread's stack.
  SQInteger ResurrectUnreachable(SQVM *v);

  // Around the freeing of each collectable (sq_release_bounded): releases
  // nest (a destructor drops what the object held) at most
  // SQ_RELEASE_NESTING deep; a deeper one is taken off the collector chain
  // and waits, and the outermost release frees the waiting ones in turn. A
  // long chain of containers so costs no native stack.
  bool BeginRelease(SQCollectable *c)
  {
    if (releaseDepth >= SQ_RELEASE_NESTING) [[unlikely]]
    {
      DeferRelease(c);
      return false;
    }
    ++releaseDepth;
    return true;
  }
  void EndRelease()
  {
    if (--releaseDepth == 0 && pendingReleases) [[unlikely]]
      DrainReleases();
  }
  static constexpr SQInteger SQ_RELEASE_NESTING = 64;

private:
  void DeferRelease(SQCollectable *c);
  void DrainReleases();
  void FinalizeChain();
  void ForceReleaseLeftovers();
};

// The type class of a value's tag, null for a tag without one (or an empty
// slot). Inline, by the tag's raw type bit: a method of a built-in value is
// found through it on every call.
inline SQClass *sq_type_class(const SQSharedState *ss, SQUnsignedInteger32 tag)
{
  struct Entry
  {
    SQUnsignedInteger32 tag;
    signed char slot;
  };
  // Entry 0 is the null tag (no raw bit), entry b + 1 the tag of raw bit b.
  static constexpr Entry byBit[] = {
      {OT_NULL, SQ_TC_NULL},          {~0u, -1},
      {OT_INTEGER, SQ_TC_INTEGER},    {OT_FLOAT, SQ_TC_FLOAT},
      {OT_BOOL, SQ_TC_BOOL},          {OT_STRING, SQ_TC_STRING},
      {OT_TABLE, SQ_TC_TABLE},        {OT_ARRAY, SQ_TC_ARRAY},
      {OT_USERDATA, SQ_TC_USERDATA},  {OT_CLOSURE, SQ_TC_FUNCTION},
      {OT_NATIVECLOSURE, SQ_TC_FUNCTION}, {OT_GENERATOR, SQ_TC_GENERATOR},
      {~0u, -1},                      {OT_THREAD, SQ_TC_THREAD},
      {~0u, -1},                      {OT_CLASS, SQ_TC_CLASS},
      {OT_INSTANCE, SQ_TC_INSTANCE},  {OT_WEAKREF, SQ_TC_WEAKREF}};
  static_assert(sizeof(byBit) / sizeof(byBit[0]) == 18, "one entry per raw bit up to the weak reference's");
  SQUnsignedInteger32 bits = tag & (_RT_WEAKREF * 2 - 1);
  unsigned at = bits ? unsigned(__builtin_ctz(bits)) + 1 : 0;
  if (at >= sizeof(byBit) / sizeof(byBit[0]) || byBit[at].tag != tag)
    return nullptr;
  const SQObjectPtr &c = ss->typeClasses[byBit[at].slot];
  return c.tag == OT_CLASS ? c.val.pClass : nullptr;
}

// Process-wide counter mixed with the steady clock.
SQUnsignedInteger32 sq_random_seed();

// Opens and closes a system without threads: context, shared state (from
// the context) and its Init. Used by the layers below the thread.
SQSharedState *sq_new_shared_state();
void sq_delete_shared_state(SQSharedState *ss);

// A collectable's Release: free_it destroys the object and frees its block,
// now or, when releases are nested too deep, once the outermost one ends.
template <class Free> inline void sq_release_bounded(SQCollectable *c, Free &&free_it)
{
  SQSharedState *ss = c->sharedState;
  if (!ss->BeginRelease(c))
    return;
  free_it();
  ss->EndRelease();
}
