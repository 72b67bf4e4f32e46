#pragma once
// The script class "DataBlock" over the engine's DataBlock, registered as
// the native module of that name.
//
// An instance either owns a tree (made by the constructor or a clone) or
// borrows a block of one (a sub-block, the shared empty block, a block a
// native module hands out). A borrowing instance of a script-owned tree
// keeps that tree alive and checks, before each use, that its block is
// still in it ("DataBlock was removed" otherwise), so no instance ever
// reaches a freed block.
#include <nuvel/nuvel.h>

class DataBlock;
class SqModules;

namespace bindnuvel
{
// Once per VM; the file members raise "file operations not allowed" unless
// allowed.
void bind_datablock(SqModules *modules, bool allow_file_ops);

// Pushes a borrowing instance of a block the caller keeps alive for as long
// as the VM may use it (a null block pushes null). Needs the class bound.
SQRESULT push_native_datablock(SQVM *vm, DataBlock *blk);

// The block of the DataBlock instance at idx, or null after raising (not a
// DataBlock, or a borrowed block no longer in its tree).
DataBlock *get_script_datablock(SQVM *vm, SQInteger idx);
} // namespace bindnuvel
