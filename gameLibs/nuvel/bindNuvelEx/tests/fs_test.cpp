// The modules "tarsk.fs" and "tarsk.fs.vrom" over a base path in a temporary
// folder, with a mounted pack beside it: the tests, the scans, the reads
// through both sources, the committed text save, stat and mounts, and the
// writes, which land only below the script write roots.
#include "moduleTestSupport.h"

#include <bindNuvelEx/tarskFs.h>
#include <osApiWrappers/tarsBasePath.h>
#include <osApiWrappers/tarsRootedFiles.h>
#include <osApiWrappers/tarsVromfs.h>
#include <testing/prerequisite.h>
#include <testing/testDir.h>
#include <testing/testVromfs.h>

#include <filesystem>
#include <sys/mount.h>

namespace
{
namespace fs = std::filesystem;

// Fixture that gives each test a temporary tree with two siblings: `base`, which is both the base
// path and the sole write root at the start, and `outside`, which no script may change. Relative
// script paths therefore resolve below `base`, and scripts get both absolute paths as `root_dir`
// and `outside`. The base path, write roots and mounted pack are registered through free
// functions, so TearDown has to undo them.
class FsModuleTest : public ModuleBindingTest
{
protected:
  void SetUp() override
  {
    ModuleBindingTest::SetUp();
    bindnuvel::bind_tarsk_fs(modules);
    bindnuvel::bind_tarsk_fs_vrom(modules);
    exposeModule("tarsk.fs");
    exposeModule("tarsk.fs.vrom");
    base = tmp.path + "/base";
    fs::create_directories(base);
    fs::create_directories(tmp.path + "/outside");
    write_file(tmp.path + "/outside/keep.txt", "keep");
    // The base path is registered with a trailing slash, and TearDown builds the same string to
    // remove it. The write root is given without one.
    add_base_path((base + "/").c_str(), true);
    set_script_write_roots({base});
    bindings.SetValueString("root_dir", base.c_str()).SetValueString("outside", (tmp.path + "/outside").c_str());
  }
  // Runs even when a test stops at a failed assertion. The pack is unmounted while `pack` still
  // owns it, since the object itself is destroyed only later, with the fixture.
  void TearDown() override
  {
    set_script_write_roots({});
    if (pack)
      remove_vromfs(pack.get());
    remove_base_path((base + "/").c_str());
    ModuleBindingTest::TearDown();
  }
  // Call at most once per test: the fixture tracks a single pack, and TearDown unmounts just that
  // one. The pack must outlive its mount, which is why it is kept in a member.
  void mountPack(const TestVromfs::Files &files)
  {
    pack = std::make_unique<TestVromfs>(files);
    add_vromfs(pack.get(), false, nullptr);
  }
  // The path on disk of a name that scripts give relative to the base, for setting up and checking
  // files without going through the module.
  std::string at(const std::string &name) { return base + "/" + name; }

  TempDir tmp;
  std::string base;
  std::unique_ptr<TestVromfs> pack;
};

TEST_F(FsModuleTest, AbsolutePathsAndFolderCreation)
{
  // Backslashes are unescaped twice, by C++ and then by the script: the long literal arrives as
  // two backslashes and "srv", which is absolute, while the short one arrives as a single
  // backslash and "a", which is not.
  expectResults({
    {"return tarsk_fs.is_path_absolute(\"/usr\")", "true"},
    {"return tarsk_fs.is_path_absolute(\"%gamedata/x\")", "false"},
    {"return tarsk_fs.is_path_absolute(\"\\\\\\\\srv\")", "true"},
    {"return tarsk_fs.is_path_absolute(\"asset://ui/a.png\")", "true"},
    {"return tarsk_fs.is_path_absolute(\"ui/a.png\")", "false"},
    {"return tarsk_fs.is_path_absolute(\"\\\\a\")", "false"},
    {"return tarsk_fs.is_path_absolute(5)", "error: Wrong argument type, expected 'string', got 'integer'"},
    {"return tarsk_fs.mkdir(\"a/b/c\")", "true"},
    {"return tarsk_fs.mkpath(\"m/n/c.txt\")", "true"},
    {"return tarsk_fs.mkpath(\"c.txt\")", "true"},
    {"return tarsk_fs.dir_exists(\"a/b/c\") && tarsk_fs.dir_exists(root_dir + \"/a/b\")", "true"},
  });
  EXPECT_TRUE(fs::is_directory(at("a/b/c")));
  EXPECT_TRUE(fs::is_directory(at("m/n")));
  // mkpath takes the last part as a file name and makes only the folders before it. For "c.txt"
  // there is no folder to make, and that still counts as success.
  EXPECT_FALSE(fs::exists(at("m/n/c.txt")));
  EXPECT_FALSE(fs::exists(at("c.txt")));
}

TEST_F(FsModuleTest, WritesLandOnlyBelowTheRootsAndNeverThroughLinks)
{
  fs::create_directory_symlink(tmp.path + "/outside", at("link"));
  fs::create_directories(at("game/data"));
  write_file(at("game/data/f.bin"), "f");
  // Removing "link" must drop the link and leave its target, which the last row and the read of
  // keep.txt confirm. The ".." row climbs from base/game out of the base and into the sibling
  // folder, so a check of the text's beginning alone would let it pass. move_folder is refused
  // because of its source, as a move also removes what it moves.
  expectResults({
    {"return tarsk_fs.remove_dirtree(\"link\")", "true"},
    {"return tarsk_fs.mkdir(outside + \"/new\")", "false"},
    {"return tarsk_fs.remove_file(outside + \"/keep.txt\")", "false"},
    {"return tarsk_fs.remove_file(\"game/../../outside/keep.txt\")", "false"},
    {"return tarsk_fs.copy_file(\"game/data/f.bin\", outside + \"/copy.bin\")", "false"},
    {"return tarsk_fs.move_folder(outside, \"game/moved\")", "false"},
    {"return tarsk_fs.file_exists(outside + \"/keep.txt\")", "true"},
  });
  // symlink_status looks at the link itself. A plain exists() follows it, and so would also report
  // false for a link left behind with its target gone.
  EXPECT_FALSE(fs::exists(fs::symlink_status(at("link"))));
  EXPECT_EQ(read_file(tmp.path + "/outside/keep.txt"), "keep");
  EXPECT_FALSE(fs::exists(tmp.path + "/outside/new"));
  EXPECT_TRUE(log.has(LOGLEVEL_ERR, "Write outside the launcher's folders refused"));

  // A link in the way of a write is not followed, wherever it stands.
  fs::create_directory_symlink(tmp.path + "/outside", at("game/out"));
  // Here the link is a folder in the middle of the path for the first two rows, which are refused.
  // In the third it is the last part, so the link itself is removed and nothing behind it.
  expectResults({
    {"return tarsk_fs.write_text_to_file(\"game/out/x.txt\", \"x\")", "error: Cannot write text to file \"game/out/x.txt\""},
    {"return tarsk_fs.remove_file(\"game/out/keep.txt\")", "false"},
    {"return tarsk_fs.remove_dirtree(\"game/out\")", "true"},
  });
  EXPECT_EQ(read_file(tmp.path + "/outside/keep.txt"), "keep");
  EXPECT_FALSE(fs::exists(tmp.path + "/outside/x.txt"));
  // With a link as the copy's destination, the copy succeeds by putting a regular file in the
  // link's place: the name then reads "f" while keep.txt still reads "keep".
  fs::create_symlink(tmp.path + "/outside/keep.txt", at("game/data/linked.bin"));
  EXPECT_EQ(run("return tarsk_fs.copy_file(\"game/data/f.bin\", \"game/data/linked.bin\")"), "true");
  EXPECT_EQ(read_file(tmp.path + "/outside/keep.txt"), "keep");
  EXPECT_EQ(read_file(at("game/data/linked.bin")), "f");

  // Inside, the tree operations do their work.
  expectResults({
    {"return tarsk_fs.copy_folder(\"game\", \"game2\")", "true"},
    {"return tarsk_fs.move_folder(\"game2\", root_dir + \"/game3\")", "true"},
    {"return tarsk_fs.remove_file(\"game3/data/f.bin\")", "true"},
    {"return tarsk_fs.file_exists(\"game3/data/linked.bin\") && !tarsk_fs.dir_exists(\"game2\")", "true"},
    {"return tarsk_fs.remove_dirtree(\"game3\")", "true"},
    {"return tarsk_fs.dir_exists(\"game3\")", "false"},
  });
  // A mount on a folder inside the root is written through; one outside is not.
  set_named_mount("inroot", at("game").c_str());
  set_named_mount("outroot", (tmp.path + "/outside").c_str());
  // The mount name is resolved before the roots are checked: "%inroot/made" becomes game/made
  // below the base and is allowed, while "%outroot/keep.txt" lands in the outside folder and is
  // refused.
  expectResults({
    {"return tarsk_fs.mkdir(\"%inroot/made\")", "true"},
    {"return tarsk_fs.remove_file(\"%outroot/keep.txt\")", "false"},
  });
  // TearDown does not touch named mounts, so the test clears its own.
  set_named_mount("inroot", nullptr);
  set_named_mount("outroot", nullptr);
  EXPECT_TRUE(fs::is_directory(at("game/made")));
  EXPECT_EQ(read_file(tmp.path + "/outside/keep.txt"), "keep");
  // No roots: nothing is written.
  set_script_write_roots({});
  // The same kind of relative path was writable until the roots were emptied, so the empty list
  // alone causes this refusal.
  EXPECT_EQ(run("return tarsk_fs.mkdir(\"later\")"), "false");
  EXPECT_FALSE(fs::exists(at("later")));
}

// A write root not made yet (the game folder the user chose) can be made
// by name, with its parents; a missing folder that is no root cannot, and a
// root is still never removed.
TEST_F(FsModuleTest, AWriteRootNotMadeYetIsMadeByName)
{
  // Neither "games" nor "chosen" exists yet, so making the root also has to make a parent that
  // lies outside every root.
  const std::string chosen = tmp.path + "/games/chosen";
  // The call replaces the whole list, so `base` has to be named again.
  set_script_write_roots({base, chosen});
  bindings.SetValueString("chosen", chosen.c_str());
  // The rows depend on their order. The second mkdir finds the folder present and still succeeds,
  // and the trailing slash makes mkpath treat the root itself as the folder to make.
  // "chosen/../elsewhere" resolves to games/elsewhere, beside the root, and is refused although
  // "games" exists by then.
  expectResults({
    {"return tarsk_fs.mkdir(chosen)", "true"},
    {"return tarsk_fs.mkdir(chosen)", "true"},
    {"return tarsk_fs.mkpath(chosen + \"/\")", "true"},
    {"return tarsk_fs.mkdir(outside + \"/other\")", "false"},
    {"return tarsk_fs.mkpath(chosen + \"/../elsewhere\")", "false"},
    {"return tarsk_fs.remove_dirtree(chosen)", "false"},
    {"return tarsk_fs.remove_file(chosen)", "false"},
  });
  EXPECT_TRUE(fs::is_directory(chosen));
  EXPECT_FALSE(fs::exists(tmp.path + "/outside/other"));
  EXPECT_FALSE(fs::exists(tmp.path + "/games/elsewhere"));
}

TEST_F(FsModuleTest, ScansOfBothSourcesAndOfFolders)
{
  for (const char *f : {"ui/x.css", "ui/y.txt", "ui/sub/z.css", "r/a/b/f", "r/c/g", "r/.git/h"})
  {
    fs::create_directories(fs::path(at(f)).parent_path());
    write_file(at(f), f);
  }
  // ui/x.css is now both on disk and in the pack, while ui/p.css is only in the pack. The scans
  // below use the first to show that duplicates are merged and the second to show which source was
  // read.
  mountPack({{"ui/x.css", "packed"}, {"ui/p.css", "p"}});
  EXPECT_EQ(run("return \",\".join(tarsk_fs.scan_folder({root = \"ui\", files_suffix = \"*.css\", recursive = false}))"),
            "ui/p.css,ui/x.css");
  // Scan options are read through delegates too.
  sq_newtable(v);
  // This second table becomes the delegate. The root slot is set on it, at -3 below the key and
  // value, and sq_setdelegate then pops it, leaving the outer table on top with no slots of its
  // own.
  sq_newtable(v);
  sq_pushstring(v, "root", -1);
  sq_pushstring(v, "ui", -1);
  sq_newslot(v, -3, SQBool(0));
  ASSERT_TRUE(SQ_SUCCEEDED(sq_setdelegate(v, -2)));
  expose("inherited_ui", Sqglue::Object::FromStack(v, -1));
  sq_poptop(v);
  // Only the delegate supplies "ui". Without it the scan would start at the base, as the empty
  // options further down do, and its names would begin with "./".
  EXPECT_EQ(run("return \",\".join(tarsk_fs.scan_folder(inherited_ui))"), "ui/p.css,ui/sub/z.css,ui/x.css,ui/y.txt");
  EXPECT_EQ(run("return \",\".join(tarsk_fs.scan_folder({root = \"ui\"}))"),
            "ui/p.css,ui/sub/z.css,ui/x.css,ui/y.txt");
  EXPECT_EQ(run("return \",\".join(tarsk_fs.scan_folder({root = \"ui\", vromfs = false}))").find("ui/p.css"),
            std::string::npos);
  // sort() works in place, so a clone is sorted and compared with the untouched result. This
  // proves that there are no duplicates and that the scan's own order is sorted. The file in
  // r/.git is absent from the expected list.
  EXPECT_EQ(run("let a = tarsk_fs.scan_folder({}); let s = clone a; s.sort(); "
                "for (local i = 1; i < s.len(); i++) if (s[i] == s[i - 1]) return \"dup\"; "
                "for (local i = 0; i < a.len(); i++) if (a[i] != s[i]) return \"unsorted\"; "
                "return \",\".join(a)"),
            "./r/a/b/f,./r/c/g,./ui/p.css,./ui/sub/z.css,./ui/x.css,./ui/y.txt");
  EXPECT_EQ(run("return tarsk_fs.scan_folder({root = \"ui\", files_suffix = \"a*b\"}).len()"), "0");
  EXPECT_TRUE(log.has(LOGLEVEL_ERR, "no wildcard matching allowed"));
  // Unlike the file scan, the folder scan does report .git. The result is sorted here because only
  // the position of a folder relative to its parent is checked, in the next expectation.
  std::string dirs = run("let d = tarsk_fs.scan_folder({root = \"r\", directories_only = true}); d.sort(); "
                         "return \",\".join(d)");
  EXPECT_EQ(dirs, "r/.git,r/a,r/a/b,r/c");
  // Each folder right before its own.
  EXPECT_EQ(run("let d = tarsk_fs.scan_folder({root = \"r\", directories_only = true}); "
                "return d.indexof(\"r/a/b\") == d.indexof(\"r/a\") + 1"),
            "true");
  // Packs contribute no folders to a scan, so both folder scans without the disk are empty. The
  // pack-only file scan likewise lacks y.txt and sub/z.css, which exist only on disk.
  expectResults({
    {"return tarsk_fs.scan_folder({root = \"r\", directories_only = true, realfs = false}).len()", "0"},
    {"return tarsk_fs_vrom.scan_vrom_folder({root = \"ui\", directories_only = true}).len()", "0"},
    {"return \",\".join(tarsk_fs_vrom.scan_vrom_folder({root = \"ui\"}))", "ui/p.css,ui/x.css"},
    {"return tarsk_fs_vrom.get_vromfs_dump_version(\"missing.vromfs.bin\")", "0"},
  });
}

TEST_F(FsModuleTest, DirectorySearchCountsAndEntries)
{
  fs::create_directories(at("five/sub"));
  for (const char *f : {"1", "2", "3", "4"})
    write_file(at(std::string("five/") + f), "abc");
  // A printf format: %s receives either nothing or a comma and an options table, so one script
  // serves calls with and without options.
  const char *count = "return tarsk_fs.find_files(\"five/*\"%s).len()";
  auto with = [&](const char *params) {
    char src[256];
    std::snprintf(src, sizeof src, count, params);
    return run(src);
  };
  // The folder holds four files and one subfolder, so 5 means no limit. Zero, negative and
  // non-numeric counts all give 5, and 2.9 is cut down to 2.
  EXPECT_EQ(with(", {maxCount = 2}"), "2");
  EXPECT_EQ(with(", {maxCount = 0}"), "5");
  EXPECT_EQ(with(", {maxCount = -7}"), "5");
  EXPECT_EQ(with(", {maxCount = 2.9}"), "2");
  EXPECT_EQ(with(", {maxCount = \"2\"}"), "5");
  EXPECT_EQ(with(""), "5");
  expectResults({
    {"let e = tarsk_fs.find_files(\"five/sub\")[0]; return e.name + \",\" + e.isDirectory + \",\" + (\"size\" in e)",
     "sub,true,false"},
    {"let e = tarsk_fs.find_files(\"five/1\")[0]; return e.name + \",\" + e.isDirectory + \",\" + e.size + \",\" + "
     "(e.modifyTime > 0)",
     "1,false,3,true"},
    {"return tarsk_fs.find_files(\"nowhere/*\").len()", "0"},
  });
}

TEST_F(FsModuleTest, TextReadsKeepEveryByteAndSavesKeepTheOldFileOnFailure)
{
  // The explicit length keeps the zero byte. Built from the literal alone, the string would end
  // after "a" and the expected length of 3 would fail.
  write_file(at("zero.bin"), std::string("a\0b", 3));
  write_file(at("empty.txt"), "");
  write_file(at("sparse.bin"), "");
  mountPack({{"packed.txt", "from the pack"}});
  // Reading keeps zero bytes but writing stops at the first one: the five-character text is saved
  // as "ab" and 2 is returned. The save also makes x/y, and the later call with a wrong type
  // leaves that file as it was.
  expectResults({
    {"return tarsk_fs.read_text_from_file(\"zero.bin\").len()", "3"},
    {"return tarsk_fs.read_text_from_file(\"empty.txt\")", ""},
    {"return tarsk_fs.read_text_from_file(\"missing.txt\")", "error: Failed to open file 'missing.txt'"},
    {"return tarsk_fs.read_text_from_file(\"packed.txt\")", "from the pack"},
    {"return tarsk_fs.read_text_from_file_on_disk(\"packed.txt\")", "error: Failed to open file 'packed.txt'"},
    {"return tarsk_fs.read_text_from_file_on_disk(\"zero.bin\").len()", "3"},
    {"return tarsk_fs.write_text_to_file(\"x/y/z.txt\", \"ab\\x00cd\")", "2"},
    {"return tarsk_fs.write_text_to_file(\"x/y/z.txt\", 5)",
     "error: parameter 2 of 'write_text_to_file' has an invalid type 'integer' ; expected: 'string'"},
  });
  EXPECT_EQ(read_file(at("x/y/z.txt")), "ab");
  // Too large to map (a 32-bit length would wrap a 5 GiB file to 1 GiB).
  for (int64_t size : {int64_t(3) << 30, int64_t(5) << 30})
  {
    fs::resize_file(fs::path(at("sparse.bin")), 0);
    // Growing an empty file leaves a hole, so on a file system with sparse files these sizes take
    // almost no disk space.
    fs::resize_file(fs::path(at("sparse.bin")), uintmax_t(size));
    EXPECT_EQ(run("return tarsk_fs.read_text_from_file(\"sparse.bin\")"), "error: Cannot 'mmap' content in file 'sparse.bin'");
  }
  EXPECT_EQ(run("return tarsk_fs.stat(\"missing\")"), "null");
  EXPECT_EQ(run("let s = tarsk_fs.stat(\"zero.bin\"); return s.size + \",\" + (s.mtime > 0) + \",\" + (s.atime > 0) + "
                "\",\" + (s.ctime > 0)"),
            "3,true,true,true");

  // A full disk: the save fails with the error and the old text stays.
  const std::string small = at("small");
  fs::create_directories(small);
  // Mounting needs privileges, so the result is kept to decide whether the rest can run. The old
  // text is written after the mount so that it lies on the tiny file system.
  const bool mounted = mount("tmpfs", small.c_str(), "tmpfs", 0, "size=8k") == 0;
  TEST_NEEDS(mounted, "a tmpfs mount (run as root)");
  write_file(small + "/t.txt", "old text");
  // 64 KiB cannot fit into the 8 KiB mount, so the save must fail partway, after the old file
  // already exists.
  bindings.SetValueString("big", std::string(64 * 1024, 'x').c_str());
  EXPECT_EQ(run("return tarsk_fs.write_text_to_file(\"small/t.txt\", big)"),
            "error: Cannot write text to file \"small/t.txt\"");
  EXPECT_EQ(read_file(small + "/t.txt"), "old text");
  EXPECT_EQ(run("return tarsk_fs.scan_folder({root = \"small\"}).len()"), "1") << "no temporary file left";
  // The checks above are EXPECTs, which carry on after a failure, so this line is still reached. A
  // folder cannot be removed while something is mounted on it.
  umount(small.c_str());
}

TEST_F(FsModuleTest, NamedMountsResolveToTheirFolders)
{
  // Resolving only rewrites text, so this folder need not exist.
  set_named_mount("gamedata", "/data/games");
  expectResults({
    {"return tarsk_fs.resolve_mountpoint(\"%gamedata/a/b\")", "/data/games/a/b"},
    {"return tarsk_fs.resolve_mountpoint(\"%gamedata\")", "/data/games"},
    {"return tarsk_fs.resolve_mountpoint(\"%nomount/a\")", "%nomount/a"},
    {"return tarsk_fs.resolve_mountpoint(\"plain/a\")", "plain/a"},
  });
  // An unknown mount leaves the path unchanged, and only the log tells the caller of the problem.
  EXPECT_TRUE(log.has(LOGLEVEL_ERR, "named mount <nomount> not set for %nomount/a"));
  // An empty mount differs from an unset one: the name and the slash after it are both dropped,
  // giving "a/b". Keeping the slash would turn a relative path into an absolute one.
  set_named_mount("gamedata", "");
  EXPECT_EQ(run("return tarsk_fs.resolve_mountpoint(\"%gamedata/a/b\")"), "a/b");
  set_named_mount("gamedata", nullptr);
}
} // namespace
