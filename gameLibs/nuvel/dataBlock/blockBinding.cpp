// Instances and their trees. The binding layer's instance table gives one
// script object per bound pointer; beside it one process-wide map gives
// each bound pointer the tree that must outlive it and the number of
// instances (across VMs) bound to it. A pointer freed and reused while an
// old instance still names it is taken from that instance first (its user
// pointer and hook are cleared, so it reads as removed from then on).
#include "blockBinding.h"

#include <nuvelDataBlock/nuvelDataBlock.h>

#include <bindNuvelEx/sqglueArgs.h>
#include <bindNuvelEx/sqglueClass.h>
#include <ioSys/tarsDataBlock.h>

#include <mutex>
#include <unordered_map>
#include <vector>

namespace bindnuvel::blk
{
namespace
{
using Class = Sqglue::ClassType<DataBlock>;

struct Binding
{
  Tree tree;
  int instances = 0;
};

std::mutex &bindings_mutex()
{
  static std::mutex m;
  return m;
}
std::unordered_map<const DataBlock *, Binding> &bindings()
{
  static auto *map = new std::unordered_map<const DataBlock *, Binding>; // outlives every VM
  return *map;
}

// Drops one instance's hold; the tree goes (outside the lock) with the last.
void unref(const DataBlock *p)
{
  Tree dropped;
  {
    std::lock_guard<std::mutex> g(bindings_mutex());
    auto it = bindings().find(p);
    if (it == bindings().end() || --it->second.instances > 0)
      return;
    dropped = std::move(it->second.tree);
    bindings().erase(it);
  }
}

void release_hook(SQVM *vm, SQUserPointer p, SQInteger)
{
  if (vm)
    Sqglue::detail::forget_instance(vm, &Class::Tag(), p);
  unref(static_cast<const DataBlock *>(p));
}

HSQOBJECT instance_object(SQInstance *inst)
{
  HSQOBJECT o;
  o.tag = OT_INSTANCE;
  o.flags = 0;
  o.val.raw = 0;
  o.val.pInstance = inst;
  return o;
}

// Takes the pointer from an instance of this VM still bound to it.
void detach_stale(SQVM *vm, Sqglue::VmClassRecord *rec, DataBlock *p)
{
  Sqglue::InstanceEntry *e = rec->instances.find(p);
  if (!e)
    return;
  sq_pushobject(vm, instance_object(e->instance));
  sq_setinstanceup(vm, -1, nullptr);
  sq_setreleasehook(vm, -1, nullptr);
  sq_poptop(vm);
  rec->instances.erase(p);
  unref(p);
}

void bind_block(SQVM *vm, SQInteger idx, DataBlock *p, const Tree &tree, bool owned)
{
  Sqglue::VmClassRecord *rec = Sqglue::FindClassRecord(vm, &Class::Tag());
  detach_stale(vm, rec, p);
  {
    std::lock_guard<std::mutex> g(bindings_mutex());
    Binding &b = bindings()[p];
    b.tree = tree;
    ++b.instances;
  }
  Sqglue::detail::enter_instance(vm, idx, rec, p, owned, &release_hook);
}

Tree bound_tree(const DataBlock *p, bool &found)
{
  std::lock_guard<std::mutex> g(bindings_mutex());
  auto it = bindings().find(p);
  found = it != bindings().end();
  return found ? it->second.tree : Tree();
}

SQInteger raise_removed(SQVM *vm) { return sq_throwerror(vm, "DataBlock was removed"); }
} // namespace

bool contains(const DataBlock *root, const DataBlock *b)
{
  std::vector<const DataBlock *> todo{root};
  while (!todo.empty())
  {
    const DataBlock *cur = todo.back();
    todo.pop_back();
    if (cur == b)
      return true;
    for (uint32_t i = 0, n = cur->blockCount(); i < n; ++i)
      todo.push_back(cur->getBlock(i));
  }
  return false;
}

HSQOBJECT class_object(SQVM *vm)
{
  return Class::Register(vm, "DataBlock").GetClassObject().GetObject();
}

void bind_owned(SQVM *vm, SQInteger idx, DataBlock *root)
{
  bind_block(vm, idx, root, Tree(root), true);
}

SQRESULT push_borrowed(SQVM *vm, DataBlock *blk, const Tree &tree)
{
  if (!blk)
  {
    sq_pushnull(vm);
    return SQ_OK;
  }
  Sqglue::VmClassRecord *rec = Sqglue::FindClassRecord(vm, &Class::Tag());
  if (!rec)
    return sq_throwerror(vm, "the class is not registered in this VM");
  if (Sqglue::InstanceEntry *e = rec->instances.find(blk))
  {
    bool found = false;
    if (bound_tree(blk, found).get() == tree.get() && found)
    {
      sq_pushobject(vm, instance_object(e->instance));
      return SQ_OK;
    }
  }
  if (SQ_FAILED(Sqglue::detail::push_new_instance(vm, rec)))
    return SQ_ERROR;
  bind_block(vm, -1, blk, tree, false);
  return SQ_OK;
}

Tree tree_of(SQVM *vm, SQInteger idx)
{
  bool found = false;
  return bound_tree(Class::GetNativeObject(vm, idx), found);
}

DataBlock *self(SQVM *vm, SQInteger idx, Access access, bool bound_member_style)
{
  if (!Class::IsInstanceQuiet(vm, idx))
  {
    if (bound_member_style)
      sq_throwerror(vm, Sqglue::FormatTypeError(vm, idx, "DataBlock").c_str());
    else
      Class::IsInstance(vm, idx);
    return nullptr;
  }
  DataBlock *p = Class::GetNativeObject(vm, idx);
  bool found = false;
  Tree tree = p ? bound_tree(p, found) : Tree();
  if (!p || !found || (tree && !contains(tree.get(), p)))
  {
    raise_removed(vm);
    return nullptr;
  }
  if (access == Access::Write && p == &DataBlock::emptyBlock)
  {
    sq_throwerror(vm, "Can't modify the shared empty DataBlock");
    return nullptr;
  }
  return p;
}

DataBlock *arg(SQVM *vm, SQInteger idx) { return self(vm, idx, Access::Read); }
} // namespace bindnuvel::blk

namespace bindnuvel
{
SQRESULT push_native_datablock(SQVM *vm, DataBlock *blk) { return blk::push_borrowed(vm, blk, blk::Tree()); }

DataBlock *get_script_datablock(SQVM *vm, SQInteger idx) { return blk::self(vm, idx, blk::Access::Read); }
} // namespace bindnuvel
