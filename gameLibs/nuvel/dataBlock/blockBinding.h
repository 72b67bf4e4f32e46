#pragma once
// What ties script instances to native blocks: each bound block pointer
// records the tree that must outlive it (shared by its owning instance and
// every borrowing one), and the checks every member runs first.
#include <nuvel/nuvel.h>

#include <memory>

class DataBlock;

namespace bindnuvel::blk
{
using Tree = std::shared_ptr<DataBlock>;

// The class object of the VM, made on first use (with the members still to
// be added).
HSQOBJECT class_object(SQVM *vm);

// Gives the unconstructed instance at idx the new tree it owns.
void bind_owned(SQVM *vm, SQInteger idx, DataBlock *root);
// Pushes the instance showing `blk`, a block of `tree`: the one bound to it
// already, or a new borrowing one. A null block pushes null.
SQRESULT push_borrowed(SQVM *vm, DataBlock *blk, const Tree &tree);
// The tree the instance at idx belongs to (empty for native blocks).
Tree tree_of(SQVM *vm, SQInteger idx);

enum class Access
{
  Read,
  Write,
};
// The instance's block after the checks; null after raising. `wrong_type`
// chooses the message for a `this` that is no DataBlock: the binding
// layer's "wrong type (...)" of bound members, or the wrong-argument error.
DataBlock *self(SQVM *vm, SQInteger idx, Access access, bool bound_member_style = false);
// An argument that must be a DataBlock ("Wrong argument type ...").
DataBlock *arg(SQVM *vm, SQInteger idx);

// Whether `b` lies in the tree below `root` (root included). Reads only
// the live tree, never `b`.
bool contains(const DataBlock *root, const DataBlock *b);
} // namespace bindnuvel::blk
