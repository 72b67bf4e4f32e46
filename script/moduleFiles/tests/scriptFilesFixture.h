#pragma once
// A small engine file system for the module file access:
//   <tmp>/base/            the one base path
//     ui/                  named mount "%ui" (a folder relative to the base path)
//       pages/a.nut b.nut plain in.nut -> ../common/b.nut, x.nut -> outside,
//       pages/outdir -> <tmp>/outside, pages/lib/, pages/lib.nut/ (folders),
//       pages/%ui/common/b.nut (what a relative try of "%ui/..." would find)
//       common/b.nut
//     scripts/main.nut util.nut
//   <tmp>/outside/x.nut    outside every root
// and two packs: one without a mount folder holding "ui/pages/lib" and
// "ui/pages/lib.nut" (files where the disk has folders), one mounted at
// "/kelvarnpack/" (outside every base path) holding "lib/m.nut" and
// "other/n.nut".
#include <nuvel/sqModulesFileAccess.h>

#include <osApiWrappers/tarsBasePath.h>
#include <testing/testDir.h>
#include <testing/vromfsTest.h>

#include <filesystem>
#include <string>
#include <vector>

class ScriptFiles : public VromfsTest
{
protected:
  TempDir tmp;
  std::string base, outside;

  void SetUp() override
  {
    VromfsTest::SetUp();
    base = tmp.path + "/base/";
    outside = tmp.path + "/outside";
    for (const char *folder : {"ui/pages/lib", "ui/pages/lib.nut", "ui/pages/%ui/common", "ui/common", "scripts"})
      std::filesystem::create_directories(base + folder);
    std::filesystem::create_directories(outside);
    for (const char *file : {"ui/pages/a.nut", "ui/pages/b.nut", "ui/pages/plain", "ui/pages/%ui/common/b.nut",
                             "ui/common/b.nut", "scripts/main.nut", "scripts/util.nut"})
      write_file(base + file, file);
    write_file(outside + "/x.nut", "outside");
    std::filesystem::create_symlink("../common/b.nut", base + "ui/pages/in.nut");
    std::filesystem::create_symlink(outside + "/x.nut", base + "ui/pages/x.nut");
    std::filesystem::create_directory_symlink(outside, base + "ui/pages/outdir");

    add_base_path(base.c_str());
    set_named_mount("ui", "ui");
    mount({{"ui/pages/lib", "packed lib"}, {"ui/pages/lib.nut", "packed lib.nut"}});
    mount({{"lib/m.nut", "m"}, {"other/n.nut", "n"}}, "/kelvarnpack/");
  }
  void TearDown() override
  {
    script_real_files_allowed = true;
    set_named_mount("ui", nullptr);
    VromfsTest::TearDown();
  }

  // Resolves and reads: the file's text (without the closing zero byte) or
  // the error text.
  static std::string read_through(SqModulesTarskFileAccess &access, const std::string &resolved,
                                  const std::string &requested)
  {
    std::vector<char> text;
    std::string error;
    if (!access.readFile(resolved, requested, text, error))
      return error;
    return text.empty() ? "<no zero byte>" : std::string(text.data(), text.size() - 1);
  }
};
