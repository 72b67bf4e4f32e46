#pragma once
// What all threads of one script system share. This holds the pieces the
// value and object layer needs (allocation context, string table, collector
// chain, metamethod names, root thread); the rest of the shared state builds
// on it.
#include <nuvel/object.h>

struct SQSharedState
{
  SQAllocContext *allocCtx;
  // The metamethod name strings in index order (filled by the system's set-up).
  SQObjectPtrVec metaMethodNames;
  SQStringTable *stringTable = nullptr;
  // Head of the chain of every collectable object of the system.
  SQCollectable *gcChain = nullptr;
  // Thread value of the first thread; handed to release hooks.
  SQObjectPtr rootVm;

  explicit SQSharedState(SQAllocContext *ctx);
  // Creates the string table; call once, before any string exists.
  void Init();
  // Finalizes every collectable object, frees whatever survives, then frees
  // the string table.
  ~SQSharedState();
  SQSharedState(const SQSharedState &) = delete;
  SQSharedState &operator=(const SQSharedState &) = delete;

  SQVM *RootThread() const { return rootVm.tag == OT_THREAD ? rootVm.val.pThread : nullptr; }

  // Marks a collectable value (array, table, user data, closures, generator,
  // thread, prototype, class, instance, outer); ignores the rest.
  static void MarkObject(const SQObject &o, SQCollectable **marked_chain);
};

// Opens and closes a bare system: context, shared state (from the context)
// and string table. Used by the layers that need objects before threads exist.
SQSharedState *sq_new_shared_state();
void sq_delete_shared_state(SQSharedState *ss);
