#pragma once
// Tests that mount packs: every pack mounted through the fixture is
// unmounted again and the base paths are emptied, whatever the test did.
#include <osApiWrappers/tarsBasePath.h>
#include <osApiWrappers/tarsVromfs.h>
#include <testing/testVromfs.h>
#include <testing/testDir.h>

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <string>

class VromfsTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    reset_base_paths();
    unmount_all();
  }
  void TearDown() override
  {
    vromfs_unmount_hook = nullptr;
    unmount_all();
    reset_base_paths();
  }

  TestVromfs &pack(const TestVromfs::Files &files)
  {
    owned.push_back(std::make_unique<TestVromfs>(files));
    return *owned.back();
  }
  TestVromfs &file_pack(const TestVromfs::Files &files, const std::string &pack_file)
  {
    owned.push_back(std::make_unique<TestVromfs>(files, TestVromfs::PackFile{pack_file}));
    return *owned.back();
  }
  // A mount folder the registry may change in place; lives with the fixture.
  char *dir(const char *text)
  {
    dirs.emplace_back(text);
    dirs.back().reserve(512);
    return dirs.back().data();
  }
  TestVromfs &mount(const TestVromfs::Files &files, const char *mount_dir = nullptr, bool first = false)
  {
    TestVromfs &p = pack(files);
    add_vromfs(&p, first, mount_dir ? dir(mount_dir) : nullptr);
    return p;
  }
  static int mounted_count()
  {
    int n = 0;
    get_mounted_vromfs_list(n);
    return n;
  }
  static void unmount_all()
  {
    int n = 0;
    VromfsDump *const *list = get_mounted_vromfs_list(n);
    while (n > 0)
    {
      remove_vromfs(list[0]);
      get_mounted_vromfs_list(n);
    }
  }
  // The content of a file found in a pack held in memory, "" on a miss.
  static std::string lookup(const char *path, VromfsDump **pack_out = nullptr)
  {
    VromfsFileData d = vromfs_find_file_data(path, pack_out);
    std::string out = d && d.size ? std::string(d.data, size_t(d.size)) : std::string();
    release_vromfs_lookup(d);
    return out;
  }

  std::deque<std::unique_ptr<TestVromfs>> owned;
  std::deque<std::string> dirs;
};
