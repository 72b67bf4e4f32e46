// The modules "tarsk.fs" and "tarsk.fs.vrom".
#include <bindNuvelEx/tarskFs.h>

#include <bindNuvelEx/sqglueArgs.h>
#include <bindNuvelEx/sqglueModule.h>
#include <bindNuvelEx/sqglueTable.h>

#include <ioSys/tarsFileStreams.h>
#include <ioSys/tarsVromfsLoad.h>
#include <memory/tarsMemBase.h>
#include <nuvel/sqModules.h>
#include <nuvel/sqModulesFileAccess.h>
#include <osApiWrappers/tarsBasePath.h>
#include <osApiWrappers/tarsFileIo.h>
#include <osApiWrappers/tarsFilePath.h>
#include <osApiWrappers/tarsFindFile.h>
#include <osApiWrappers/tarsRootedFiles.h>
#include <util/tarsFindFiles.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace bindnuvel
{
namespace
{
// A string argument with its stored length (a zero byte inside a name is
// refused for writes).
struct NameArg
{
  // The defaults below are set before this body runs, so a call that hands out nothing leaves an
  // empty name. The text is the VM's own string, not a copy: it stays good while the argument is
  // on the stack, even after the NameArg itself is gone.
  NameArg(SQVM *vm, SQInteger idx) { sq_getstringandsize(vm, idx, &text, &length); }
  const SQChar *text = "";
  SQInteger length = 0;
};

// The write target of a script's name, walked below its root and held.
bool open_target(const NameArg &name, bool make_folders, RootedTarget &target)
{
  std::string root, below;
  if (!find_script_write_target(name.text, size_t(name.length), root, below))
    return false;
  return target.open(root.c_str(), below.c_str(), make_folders);
}

// A copy's destination: a link standing there goes (as a link), so the copy
// cannot write through it.
bool open_destination(const NameArg &name, RootedTarget &target)
{
  // The folders above the destination are made by this step, so they can remain even if a later
  // step of the copy fails.
  if (!open_target(name, true, target))
    return false;
  // With flag 0 unlinkat takes away the link itself, not what it points to. A plain file or folder
  // standing there is left for the copy to deal with.
  return !target.isLink() || unlinkat(target.folder(), target.leaf(), 0) == 0;
}

SQInteger push_bool(SQVM *vm, bool b)
{
  sq_pushbool(vm, b ? 1 : 0);
  return 1;
}

template <bool (*Test)(const char *)>
SQInteger test_name(SQVM *vm)
{
  // Slot 1 holds the call's this, so the script's first argument is at 2. A wrong type ends in a
  // script error through -1, while a name that fails the test gives false.
  if (!Sqglue::CheckStringArg(vm, 2))
    return -1;
  return push_bool(vm, Test(NameArg(vm, 2).text));
}

// Unary writes: (script name) -> bool.
template <bool (*Write)(const NameArg &)>
SQInteger write_name(SQVM *vm)
{
  if (!Sqglue::CheckStringArg(vm, 2))
    return -1;
  return push_bool(vm, Write(NameArg(vm, 2)));
}

bool do_mkdir(const NameArg &name)
{
  // A write root not made yet (the game folder the user chose) is made
  // itself; every other name is placed below a root.
  if (make_script_write_root(name.text, size_t(name.length)))
    return true;
  RootedTarget t;
  // Missing folders above the leaf are made too. For "a/b/c" below a root with nothing there yet,
  // do_mkdir makes a, b and c, while do_mkpath takes c for a file name and makes a and b alone.
  if (!open_target(name, true, t))
    return false;
  struct stat st;
  // A name already taken counts as success if it is a folder. Flag 0 lets fstatat follow a link,
  // so a link to a folder passes and a plain file gives false.
  return mkdirat(t.folder(), t.leaf(), 0777) == 0 ||
         (errno == EEXIST && fstatat(t.folder(), t.leaf(), &st, 0) == 0 && S_ISDIR(st.st_mode));
}

// The folders are made by the walk to the file's folder.
bool do_mkpath(const NameArg &name)
{
  if (make_script_write_root(name.text, size_t(name.length)))
    return true;
  RootedTarget t;
  return open_target(name, true, t);
}

// No folders are made for a removal, so a missing parent ends it with false. A link is removed as
// itself, and a folder is refused, since unlinkat needs AT_REMOVEDIR for one.
bool do_remove_file(const NameArg &name)
{
  RootedTarget t;
  return open_target(name, false, t) && unlinkat(t.folder(), t.leaf(), 0) == 0;
}

bool do_remove_dirtree(const NameArg &name)
{
  RootedTarget t;
  return open_target(name, false, t) && erase_dir_tree(t.path());
}

// Binary operations: source and destination.
template <bool (*Op)(SQVM *)>
SQInteger two_names(SQVM *vm)
{
  if (!Sqglue::CheckStringArg(vm, 2) || !Sqglue::CheckStringArg(vm, 3))
    return -1;
  return push_bool(vm, Op(vm));
}

// Nothing at the destination changes for a missing source.
bool do_copy_file(SQVM *vm)
{
  const char *from = NameArg(vm, 2).text;
  RootedTarget to;
  // The order of the tests keeps that rule: open_destination may make folders and remove a link,
  // so it has to come after the source is known to exist.
  return file_exists(from) && open_destination(NameArg(vm, 3), to) && copy_file(from, to.path());
}

bool do_copy_folder(SQVM *vm)
{
  const char *from = NameArg(vm, 2).text;
  RootedTarget to;
  return dir_exists(from) && open_destination(NameArg(vm, 3), to) && copy_dir_tree(from, to.path());
}

// The source goes too, so it is a write of its name as well.
bool do_move_folder(SQVM *vm)
{
  RootedTarget from, to;
  // The source is opened first and without making folders, so a source that cannot be opened ends
  // the move before the destination is touched.
  if (!open_target(NameArg(vm, 2), false, from) || !open_destination(NameArg(vm, 3), to))
    return false;
  // A rename moves the whole tree in one step, but it fails across file systems and onto a folder
  // that has content. The move by path is tried after any such failure.
  return renameat(from.folder(), from.leaf(), to.folder(), to.leaf()) == 0 || move_dir_tree(from.path(), to.path());
}

SQInteger is_path_absolute(SQVM *vm)
{
  if (!Sqglue::CheckStringArg(vm, 2))
    return -1;
  const char *p = NameArg(vm, 2).text;
  const bool absolute =
      p[0] != '%' && (p[0] == '/' || (p[0] == '\\' && p[1] == '\\') || strncmp(p, "asset://", 8) == 0);
  return push_bool(vm, absolute);
}

// Scan options, read through delegates, in their order.
struct ScanOptions
{
  bool vromfs = true, realfs = true, recursive = true, directoriesOnly = false;
  std::string root = ".", suffix;
};

bool truth_option(SQVM *vm, const char *key, bool fallback) { return Sqglue::ReadTruthKey(vm, 2, key, fallback, false); }
std::string string_option(SQVM *vm, const char *key, const char *fallback)
{
  return Sqglue::ReadStringKey(vm, 2, key, fallback, false);
}

ScanOptions read_scan_options(SQVM *vm, bool packs_only)
{
  ScanOptions o;
  if (!packs_only)
  {
    // A packs-only scan does not read these two keys at all: a script's realfs cannot bring the
    // disk in, and vromfs keeps its default of true.
    o.vromfs = truth_option(vm, "vromfs", true);
    o.realfs = truth_option(vm, "realfs", true);
  }
  else
    o.realfs = false;
  o.recursive = truth_option(vm, "recursive", true);
  o.root = string_option(vm, "root", ".");
  o.suffix = string_option(vm, "files_suffix", "");
  o.directoriesOnly = truth_option(vm, "directories_only", false);
  return o;
}
} // namespace

// Sub-folders on disk, each before its own (depth first), in search order.
void collect_subfolders(std::vector<std::string> &out, const std::string &root, bool recursive)
{
  const std::string mask = root + "/*";
  // Each level of the recursion has its own search, open until its loop ends, so a deep tree holds
  // one open search per level.
  FindFileData fd;
  for (int ok = find_first_file(mask.c_str(), FF_ATTR_FOLDER, &fd); ok; ok = find_next_file(&fd))
  {
    // Without the skip of "." and ".." the recursion would enter the same folder again or climb to
    // its parent, and not end.
    if (!(fd.attr & FF_ATTR_FOLDER) || strcmp(fd.name, ".") == 0 || strcmp(fd.name, "..") == 0)
      continue;
    out.push_back(root + "/" + fd.name);
    if (recursive)
      collect_subfolders(out, out.back(), true);
  }
  find_close(&fd);
}

namespace
{
SQInteger scan(SQVM *vm, bool packs_only)
{
  const ScanOptions o = read_scan_options(vm, packs_only);
  std::vector<std::string> found;
  // Folders are collected from the disk alone, so files_suffix and vromfs play no part with
  // directories_only. As a packs-only scan has realfs off, scan_vrom_folder then returns an empty
  // array.
  if (!o.directoriesOnly)
  {
    tars::Vector<char *> list;
    find_files_in_folder(list, o.root.c_str(), o.suffix.c_str(), o.vromfs, o.realfs, o.recursive);
    for (char *name : list)
    {
      // The name is copied before it is freed below, as the list holds bare pointers that
      // string_allocator has to take back. A null entry still takes a place, as an empty string.
      found.emplace_back(name ? name : "");
      if (name)
        string_allocator->free(name);
    }
  }
  else if (o.realfs)
    collect_subfolders(found, o.root, o.recursive);
  sq_newarray(vm, SQInteger(found.size()));
  for (size_t i = 0; i < found.size(); i++)
  {
    // The array already has its full size, so each slot is set by index. With the index and the
    // string pushed, the array is at -3, and sq_rawset pops both again.
    sq_pushinteger(vm, SQInteger(i));
    sq_pushstring(vm, found[i].c_str(), SQInteger(found[i].size()));
    sq_rawset(vm, -3);
  }
  return 1;
}

SQInteger scan_folder(SQVM *vm) { return scan(vm, false); }
SQInteger scan_vrom_folder(SQVM *vm) { return scan(vm, true); }

// Returns -1 for no limit. The caller counts down and stops on reaching exactly 0, so 2 stops
// after the second entry (2, 1, 0), while 0 or a negative count starts below the stop and lists
// everything.
int64_t max_count_of(SQVM *vm)
{
  if (sq_gettop(vm) < 3 || sq_gettype(vm, 3) != OT_TABLE)
    return -1;
  sq_pushstring(vm, "maxCount", -1);
  // A failed sq_get has popped the key and pushed nothing, so this return needs no clean-up; after
  // a success the value is popped below.
  if (SQ_FAILED(sq_get(vm, 3)))
    return -1;
  const SQObjectType t = sq_gettype(vm, -1);
  const int64_t n = t == OT_INTEGER || t == OT_FLOAT ? Sqglue::ReadInt64Arg(vm, -1) : -1;
  sq_poptop(vm);
  return n;
}

void push_entry(SQVM *vm, const FindFileData &fd)
{
  const bool folder = (fd.attr & 0x10) != 0;
  sq_newtable(vm);
  // Adds one key to the new table. The push passed in must leave exactly one value, so that the
  // table is at -3 for sq_newslot, which pops the key and value and leaves the table on top for
  // the next slot.
  auto slot = [&](const char *key, auto push) {
    sq_pushstring(vm, key, -1);
    push();
    sq_newslot(vm, -3, SQBool(0));
  };
  auto flag = [&](const char *key, bool b) { slot(key, [&] { sq_pushbool(vm, b); }); };
  auto number = [&](const char *key, int64_t n) { slot(key, [&] { sq_pushinteger(vm, SQInteger(n)); }); };
  slot("name", [&] { sq_pushstring(vm, fd.name, -1); });
  flag("isDirectory", folder);
  flag("isReadOnly", (fd.attr & 0x01) != 0);
  flag("isHidden", (fd.attr & 0x02) != 0);
  flag("isSystem", (fd.attr & 0x04) != 0);
  // Keys without a meaningful value are left out rather than set to a filler: size for a folder,
  // and each time that is -1. Scripts have to expect them missing.
  if (!folder)
    number("size", fd.size);
  if (fd.atime != -1)
    number("accessTime", fd.atime);
  if (fd.mtime != -1)
    number("modifyTime", fd.mtime);
  if (fd.ctime != -1)
    number("metadataTime", fd.ctime);
}

SQInteger find_files(SQVM *vm)
{
  const SQChar *mask = "";
  sq_getstring(vm, 2, &mask);
  int64_t left = max_count_of(vm);
  sq_newarray(vm, 0);
  FindFileData fd;
  // 0x17 is 0x10, 0x04, 0x02 and 0x01 together, the four attribute bits that push_entry reports.
  for (int ok = find_first_file(mask, 0x17, &fd); ok; ok = find_next_file(&fd))
  {
    // Skipped before the countdown, so these two do not use up maxCount.
    if (strcmp(fd.name, ".") == 0 || strcmp(fd.name, "..") == 0)
      continue;
    push_entry(vm, fd);
    sq_arrayappend(vm, -2);
    if (--left == 0)
      break;
  }
  find_close(&fd);
  return 1;
}

// The format must contain "%s", or the replace throws. The name goes in once and as it stands, so
// a "%s" within the name is not expanded again.
SQInteger raise_with_name(SQVM *vm, const char *format, const char *name)
{
  std::string text(format);
  text.replace(text.find("%s"), 2, name);
  return sq_throwerror(vm, text.c_str());
}

// The whole file as one string of its length, handed over from the mapping.
// Over 2 GiB the mapping cannot take it: refused as not mapped.
SQInteger read_text(SQVM *vm, int flags)
{
  const SQChar *fn = "";
  sq_getstring(vm, 2, &fn);
  FullFileLoadCB file(fn, flags);
  if (!file.getFileHandle())
    return raise_with_name(vm, "Failed to open file '%s'", fn);
  // The stream's own length is an int: past 4 GiB it wraps to a small one.
  FileStat st{};
  // The size from file_stat is preferred, and the stream's own length serves when that call fails
  // or gives a negative size.
  const int64_t length = file_stat(file.getFileHandle(), st) == 0 && st.size >= 0 ? st.size : file.getTargetDataSize();
  // An empty file is answered here because a mapping of zero bytes fails, which would turn it into
  // an error below.
  if (length == 0)
  {
    sq_pushstring(vm, "", 0);
    return 1;
  }
  int size = 0;
  const void *data = length > 0 && length <= INT32_MAX ? file_mmap(file.getFileHandle(), &size) : nullptr;
  if (!data)
    return raise_with_name(vm, "Cannot 'mmap' content in file '%s'", fn);
  // The VM copies the bytes, so the mapping can go right after but not before. The explicit size
  // keeps zero bytes inside the file.
  sq_pushstring(vm, static_cast<const SQChar *>(data), SQInteger(size));
  file_munmap(data, size);
  return 1;
}

// The flag is read on each call, so a change of it counts from the next read on.
SQInteger read_text_from_file(SQVM *vm) { return read_text(vm, script_real_files_allowed ? DF_READ : DF_READ | DF_VROMFS_ONLY); }
SQInteger read_text_from_file_on_disk(SQVM *vm) { return read_text(vm, DF_READ | DF_DISK_ONLY); }

// Saved whole through a temporary file: a full disk or a crash keeps the
// old content. The text ends at its first zero byte.
SQInteger write_text_to_file(SQVM *vm)
{
  const NameArg name(vm, 2);
  const SQChar *text = "";
  sq_getstring(vm, 3, &text);
  const size_t length = strlen(text);
  RootedTarget target;
  const bool saved = open_target(name, true, target) && save_file_committed(target.path(), [&](IGenSave &out) {
                       out.write(text, int(length));
                       return true;
                     });
  if (!saved)
    return raise_with_name(vm, "Cannot write text to file \"%s\"", name.text);
  // The count is of the bytes saved: for "ab", a zero byte and "cd" it is 2.
  sq_pushinteger(vm, SQInteger(length));
  return 1;
}

SQInteger stat_file(SQVM *vm)
{
  const SQChar *fn = "";
  sq_getstring(vm, 2, &fn);
  FileStat st{};
  // A file that cannot be queried gives null instead of an error, so scripts can use this call to
  // probe for one.
  if (file_stat_by_name(fn, st) < 0)
  {
    sq_pushnull(vm);
    return 1;
  }
  Sqglue::Table t(vm);
  t.SetValueInt64("size", st.size).SetValueInt64("atime", st.atime).SetValueInt64("mtime", st.mtime)
      .SetValueInt64("ctime", st.ctime);
  t.Push();
  return 1;
}

SQInteger resolve_mountpoint(SQVM *vm)
{
  const SQChar *path = "";
  sq_getstring(vm, 2, &path);
  const std::string resolved = resolve_mountpoint_path(path);
  sq_pushstring(vm, resolved.c_str(), SQInteger(resolved.size()));
  return 1;
}

SQInteger get_vromfs_dump_version(SQVM *vm)
{
  const SQChar *fn = "";
  sq_getstring(vm, 2, &fn);
  sq_pushinteger(vm, SQInteger(read_vromfs_dump_version(fn)));
  return 1;
}

// These are bound with a parameter count and no type mask, which is why the functions check their
// string arguments themselves. The counts include this: 2 means one script argument.
const NativeFunction kFileOps[] = {
  {"file_exists", test_name<file_exists>, 2},
  {"dir_exists", test_name<dir_exists>, 2},
  {"mkdir", write_name<do_mkdir>, 2},
  {"mkpath", write_name<do_mkpath>, 2},
  {"remove_file", write_name<do_remove_file>, 2},
  {"remove_dirtree", write_name<do_remove_dirtree>, 2},
  {"copy_file", two_names<do_copy_file>, 3},
  {"copy_folder", two_names<do_copy_folder>, 3},
  {"move_folder", two_names<do_move_folder>, 3},
  {"is_path_absolute", is_path_absolute, 2},
};
const SQDeclaredFunction kDeclared[] = {
  {scan_folder, "scan_folder(params: table): array", nullptr},
  {find_files, "find_files(file_mask: string, [params: table]): array", nullptr},
  {read_text_from_file, "read_text_from_file(fn: string): string", nullptr},
  {read_text_from_file_on_disk, "read_text_from_file_on_disk(fn: string): string", nullptr},
  {write_text_to_file, "write_text_to_file(file_path: string, text: string): int", nullptr},
  {stat_file, "stat(filename: string): table|null", nullptr},
  {resolve_mountpoint, "resolve_mountpoint(file_path: string): string", nullptr},
};
const SQDeclaredFunction kVrom[] = {
  {scan_vrom_folder, "scan_vrom_folder(params: table): array", nullptr},
  {get_vromfs_dump_version, "get_vromfs_dump_version(fname: string): int", nullptr},
};
} // namespace

std::string resolve_mountpoint_path(const char *path)
{
  char folder[TARS_MAX_PATH];
  // The pointers are compared, not the texts. The folder buffer starts out unset, so it may be
  // read just when the pointer has moved.
  const char *rest = resolve_named_mount(path, folder);
  // The rest points into the path only when a mount was set (its folder
  // may be empty: then the rest alone).
  return rest != path ? std::string(folder) + rest : std::string(path);
}

void bind_tarsk_fs(SqModules *modules)
{
  Sqglue::Table table(modules->getVM());
  add_native_functions(table, kFileOps);
  // The name given here serves the log message of a failed registration; the module gets its name
  // from addNativeModule.
  add_declared_functions(table, "tarsk.fs", kDeclared);
  modules->addNativeModule("tarsk.fs", table);
}

void bind_tarsk_fs_vrom(SqModules *modules) { add_declared_module(modules, "tarsk.fs.vrom", kVrom); }
} // namespace bindnuvel
