#pragma once
// The script modules "tarsk.fs" (tests, folder and tree operations, scans
// and searches, whole-file text reads and writes, stat, named mounts) and
// "tarsk.fs.vrom" (scans of the mounted packs, a pack file's version) over
// the engine's file layer. Reads take any name the layer finds. Every write
// (folders made, files and trees removed, copies, moves, text saves) lands
// only below the script write roots (osApiWrappers/tarsRootedFiles.h,
// set by the launcher) through the engine's walk below a root; a name
// outside them fails like a missing one and is logged.
#include <string>
#include <vector>

class SqModules;

namespace bindnuvel
{
void bind_tarsk_fs(SqModules *modules);
void bind_tarsk_fs_vrom(SqModules *modules);

// "%mount/rest" as the mount's folder and the rest; any other name, or a
// mount that is not set, unchanged.
std::string resolve_mountpoint_path(const char *path);

// The sub-folders of `root` on disk, each followed by its own when
// `recursive` (depth first), in the order of the directory search.
void collect_subfolders(std::vector<std::string> &out, const std::string &root, bool recursive);
} // namespace bindnuvel
