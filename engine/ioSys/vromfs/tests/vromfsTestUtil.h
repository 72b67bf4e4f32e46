/*
 * Feeds image bytes to three pack constructors, two of them by way of a file in the test's own
 * folder, with one counting allocator behind them all. Each pack that comes back is listed for
 * freeing, and mounting lists it a second time. Teardown keeps a fixed order: unmount, free,
 * delete the folder, then compare the count of live blocks with zero. A test that calls a
 * constructor itself must pass the result through keep(), or that count stays above zero.
 */
#pragma once
// Pack loader tests: images written to a temporary folder, packs mounted and
// freed by the fixture whatever the test did, an allocator that records the
// largest block asked of it.
#include <testing/logCapture.h>
#include <testing/testDir.h>

#include <ioSys/tarsVromfsLoad.h>
#include <memory/tarsMemBase.h>
#include <osApiWrappers/tarsBasePath.h>
#include <osApiWrappers/tarsFileIo.h>
#include <osApiWrappers/tarsVromfs.h>
#include <testing/testVromfsImage.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

class RecordingAlloc final : public IMemAlloc
{
public:
  size_t largest = 0;
  int live = 0;

  void destroy() override {}
  bool isFull() override { return false; }
  size_t getSize(void *p) override { return base()->getSize(p); }
  void *alloc(size_t size) override { return note(base()->alloc(size), size); }
  void *tryAlloc(size_t size) override { return note(base()->tryAlloc(size), size); }
  void *allocAligned(size_t size, size_t alignment) override
  {
    return note(base()->allocAligned(size, alignment), size);
  }
  bool resizeInplace(void *p, size_t size) override { return base()->resizeInplace(p, size); }
  void *realloc(void *p, size_t size) override { return base()->realloc(p, size); }
  void free(void *p) override
  {
    live -= p != nullptr;
    base()->free(p);
  }
  void freeAligned(void *p) override
  {
    live -= p != nullptr;
    base()->freeAligned(p);
  }

private:
  static IMemAlloc *base() { return tars_std_memory_allocator(); }
  // The size is recorded even when the block was refused, so an absurd request shows in largest
  // although it never counts as live.
  void *note(void *p, size_t size)
  {
    largest = std::max(largest, size);
    live += p != nullptr;
    return p;
  }
};

class VromfsLoadTest : public ::testing::Test
{
protected:
  using Image = TestVromfsImage::Image;
  using Options = TestVromfsImage::Options;
  using Packing = TestVromfsImage::Packing;
  using Files = std::vector<TestVromfsImage::File>;

  void SetUp() override
  {
    reset_base_paths();
    dir = make_temp_dir();
  }
  void TearDown() override
  {
    unmount_all();
    // A file-backed pack is taken apart by free_vromfs_dump; any other pack is given back to the
    // allocator as one block.
    for (VromfsDump *p : packs)
      p->fileBacked ? free_vromfs_dump(p, &alloc) : alloc.free(p);
    std::filesystem::remove_all(dir);
    EXPECT_EQ(alloc.live, 0) << "a constructor kept a block";
  }

  std::string path(const std::string &name) const { return dir + "/" + name; }
  std::string put(const std::string &name, const std::string &bytes)
  {
    write_file(path(name), bytes);
    return path(name);
  }
  // The pack is freed by the fixture.
  VromfsDump *keep(VromfsDump *pack)
  {
    // A refused image gives null, which must stay off the list because TearDown reads fileBacked
    // through every entry.
    if (pack)
      packs.push_back(pack);
    return pack;
  }
  VromfsDump *load(const std::string &image, const VromfsCheckerFactory *factory = nullptr,
    const tars::Span<const uint8_t> *extra = nullptr)
  {
    return keep(load_vromfs_dump(put("pack.vromfs", image).c_str(), &alloc, factory, extra));
  }
  VromfsDump *load_mem(const std::string &image)
  {
    return keep(load_vromfs_dump_from_mem(image.data(), int64_t(image.size()), &alloc));
  }
  // Writes the same pack.vromfs as load(), so a later call of either replaces the file an earlier
  // file-backed pack was opened from.
  VromfsDump *open_pack(const std::string &image, int flags = 0)
  {
    return keep(open_vromfs_pack(put("pack.vromfs", image).c_str(), &alloc, flags));
  }
  void mount(VromfsDump *pack)
  {
    add_vromfs(pack);
    mounted.push_back(pack);
  }
  void unmount_all()
  {
    for (VromfsDump *p : mounted)
      remove_vromfs(p);
    // Emptying the list lets a test unmount early and TearDown call this again without removing a
    // pack twice.
    mounted.clear();
  }
  // A file through the file layer; "<missing>" when it does not open.
  static std::string read_through_file_layer(const std::string &name)
  {
    FileHandle fp = file_open(name.c_str(), DF_READ | DF_VROMFS_ONLY | DF_QUIET);
    if (!fp)
      return "<missing>";
    // A negative length would turn into a huge size_t, so it is raised to 0 first.
    std::string out(size_t(std::max(file_length(fp), 0)), '\0');
    int got = out.empty() ? 0 : file_read(fp, out.data(), int(out.size()));
    file_close(fp);
    out.resize(size_t(std::max(got, 0)));
    return out;
  }

  static Files two_files() { return {{"b/second.txt", "second file\n"}, {"a.txt", "first"}}; }

  RecordingAlloc alloc;
  std::string dir;
  std::vector<VromfsDump *> packs, mounted;
};
