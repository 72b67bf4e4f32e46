/*
 * Checks a reentrant reader-writer lock by itself, then the registry of mounted packs whose
 * lookups hold that lock. The registry tests work on process-wide state: an ordered table of
 * slots, a list of base paths with flags, named mounts and an unmount hook. Fixture helpers put
 * packs into the table and look a path up as text, where an empty string stands for a miss. Paths
 * are normalised and then matched against mount folders and strip prefixes in slot order, so many
 * checks depend on which pack sits in which slot. The last tests call lookups from inside the
 * unmount hook and from threads racing with mounts.
 */
#include <osApiWrappers/tarsReentrantRWLock.h>
#include <testing/logCapture.h>
#include "testWait.h"
#include <testing/vromfsTest.h>

#include <atomic>
#include <thread>
#include <vector>

TEST(ReentrantRWLock, WriterReentersAndReadsInside)
{
  ReentrantRWLock lock;
  lock.lockWrite();
  lock.lockWrite();
  EXPECT_TRUE(lock.isWriteLockedByMe());
  // The thread that owns the write side may also take reads, and these are counted apart from the
  // write depth.
  lock.lockRead();
  lock.lockRead();
  EXPECT_EQ(lock.readDepth(), 2);
  lock.unlockRead();
  lock.unlockRead();
  // This undoes just the inner lockWrite; ownership ends when the number of unlocks matches the
  // number of locks.
  lock.unlockWrite();
  EXPECT_TRUE(lock.isWriteLockedByMe());
  lock.unlockWrite();
  EXPECT_FALSE(lock.isWriteLockedByMe());

  // Released for real: another thread gets the write side.
  std::thread other([&] {
    ScopedReentrantWriteLock w(lock);
    EXPECT_TRUE(lock.isWriteLockedByMe());
  });
  other.join();
}

TEST(ReentrantRWLock, ReadersShareTheLock)
{
  ReentrantRWLock lock;
  ScopedReentrantReadLock outer(lock);
  ScopedReentrantReadLock nested(lock);
  std::atomic<bool> got{false};
  std::thread reader([&] {
    ScopedReentrantReadLock r(lock);
    got = true;
  });
  // Both read holds of this thread are still in place here, so the flag can turn true only if a
  // second thread may read alongside them.
  EXPECT_TRUE(eventually([&] { return got.load(); }, 20000));
  reader.join();
}

TEST(ReentrantRWLock, WritersExcludeEachOther)
{
  ReentrantRWLock lock;
  int counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; t++)
    threads.emplace_back([&] {
      for (int i = 0; i < 5000; i++)
      {
        ScopedReentrantWriteLock w(lock);
        ScopedReentrantWriteLock again(lock);
        ScopedReentrantReadLock r(lock);
        // Load and store are split on a plain int, so overlapping writers could lose an increment
        // and leave the total below 4 * 5000 = 20000.
        int seen = counter;
        counter = seen + 1;
      }
    });
  for (std::thread &t : threads)
    t.join();
  EXPECT_EQ(counter, 20000);
}

using VromfsRegistry = VromfsTest;

TEST_F(VromfsRegistry, LowerSlotWinsAndFirstGoesAhead)
{
  EXPECT_EQ(lookup("a.txt"), "");
  mount({{"a.txt", "one"}});
  mount({{"a.txt", "two"}, {"b.txt", "b"}});
  EXPECT_EQ(lookup("a.txt"), "one");
  EXPECT_EQ(lookup("b.txt"), "b");
  // The last argument puts the pack ahead of the slots already taken, so it wins over "one"
  // although it was mounted later.
  TestVromfs &third = mount({{"a.txt", "three"}}, nullptr, true);
  EXPECT_EQ(lookup("a.txt"), "three");
  VromfsDump *owner = nullptr;
  EXPECT_EQ(lookup("A.TXT", &owner), "three");
  EXPECT_EQ(owner, &third);
  // Removal hands back the mount folder, which is null for a pack mounted without one; once it is
  // gone the next slot answers again.
  EXPECT_EQ(remove_vromfs(&third), nullptr);
  EXPECT_EQ(lookup("a.txt"), "one");
}

TEST_F(VromfsRegistry, MountFolderStripPrefixAndCase)
{
  // The folder is normalised on mounting: "UI\./" is lowercased, its backslash becomes a slash and
  // the "." segment drops out, giving "ui/".
  TestVromfs &ui = mount({{"a.png", "A"}, {"b/c.png", "C"}}, "UI\\./");
  EXPECT_STREQ(get_vromfs_mount_dir(&ui), "ui/");
  EXPECT_EQ(lookup("ui/a.png"), "A");
  EXPECT_EQ(lookup("UI/A.PNG"), "A");
  EXPECT_EQ(lookup("ui//b/./c.png"), "C");
  EXPECT_EQ(lookup("a.png"), "");
  EXPECT_EQ(lookup("ui/skin/a.png"), "");
  // A strip prefix is optional in the looked-up path: after "ui/" is taken off, "skin/a.png" and
  // "a.png" both lead to the file a.png.
  EXPECT_TRUE(set_vromfs_strip_prefixes(&ui, "skin/"));
  EXPECT_EQ(lookup("ui/skin/a.png"), "A");
  EXPECT_EQ(lookup("ui/a.png"), "A");
  EXPECT_EQ(lookup("ui/skin/skin/a.png"), ""); // one prefix at most

  char *old = set_vromfs_mount_dir(&ui, dir("gui/"));
  EXPECT_STREQ(old, "ui/");
  EXPECT_EQ(lookup("ui/a.png"), "");
  EXPECT_EQ(lookup("gui/skin/a.png"), "A"); // prefixes stay with the slot
  TestVromfs unmounted(TestVromfs::Files{{"x", "y"}});
  // A pack that is not in the table has no slot to carry a folder, so the call changes nothing and
  // returns null.
  EXPECT_EQ(set_vromfs_mount_dir(&unmounted, dir("z/")), nullptr);
  EXPECT_STREQ(remove_vromfs(&ui), "gui/");
}

TEST_F(VromfsRegistry, StripPrefixTexts)
{
  TestVromfs &p = mount({{"a", "1"}});
  TestVromfs unmounted(TestVromfs::Files{{"a", "1"}});
  std::string sixteen, seventeen;
  // Builds lists on both sides of the limit: sixteen holds p0/ to p15/, seventeen adds p16/.
  for (int i = 0; i < 17; i++)
  {
    std::string item = "p" + std::to_string(i) + "/";
    if (i < 16)
      sixteen += (i ? ";" : "") + item;
    seventeen += (i ? ";" : "") + item;
  }
  struct Case
  {
    const char *text;
    bool ok;
    // Level -1 with a null message marks a case that must log nothing.
    int level;
    const char *message;
  } cases[] = {
    {"a/;;b/", true, LOGLEVEL_WARN, "empty strip-prefix in \"a/;;b/\""},
    {"A/", false, LOGLEVEL_ERR, "shall not contain uppercase letters and spaces"},
    {"a b/", false, LOGLEVEL_ERR, "shall not contain uppercase letters and spaces"},
    {"a\\b", false, LOGLEVEL_ERR, "shall not contain '\\'"},
    {seventeen.c_str(), false, LOGLEVEL_ERR, "too many items in strip_prefixes_str=\"p0/;"},
    {sixteen.c_str(), true, -1, nullptr},
    {"", true, -1, nullptr},
  };
  for (const Case &c : cases)
  {
    ErrorLogCapture log;
    EXPECT_EQ(set_vromfs_strip_prefixes(&p, c.text), c.ok) << c.text;
    if (c.message)
      EXPECT_TRUE(log.has(c.level, c.message)) << c.text;
    else
      EXPECT_TRUE(log.messages().empty()) << c.text;
  }
  ErrorLogCapture log;
  // An unmounted pack is refused silently, unlike a bad prefix text, which logs an error.
  EXPECT_FALSE(set_vromfs_strip_prefixes(&unmounted, "a/"));
  EXPECT_TRUE(log.messages().empty());

  // Items before the failing seventeenth stay in force.
  TestVromfs &q = mount({{"x", "X"}}, "q/");
  EXPECT_FALSE(set_vromfs_strip_prefixes(&q, seventeen.c_str()));
  EXPECT_EQ(lookup("q/p15/x"), "X");
  EXPECT_EQ(lookup("q/p16/x"), "");
}

// The pool is process-wide and never shrinks: filled in a child process.
TEST_F(VromfsRegistry, PrefixPoolRunsFull)
{
  // The child exits with 0 only if some new prefix was refused, the error was logged, and the
  // first text was still accepted afterwards. That last part shows that a text already in the pool
  // is reused and needs no further room.
  EXPECT_EXIT(
    {
      TestVromfs &p = mount({{"a", "1"}});
      ErrorLogCapture log;
      bool refused = false;
      for (int i = 0; i < 200 && !refused; i++)
        refused = !set_vromfs_strip_prefixes(&p, ("long/prefix/number/" + std::to_string(i) + "/").c_str());
      bool reused = set_vromfs_strip_prefixes(&p, "long/prefix/number/0/");
      exit(refused && reused && log.has(LOGLEVEL_ERR, "not enough room to set strip_prefixes_str") ? 0 : 1);
    },
    ::testing::ExitedWithCode(0), "");
}

TEST_F(VromfsRegistry, FullTableRemoveAndReplace)
{
  for (int i = 0; i < TARS_MAX_VROMFS; i++)
    mount({{"n" + std::to_string(i), "v" + std::to_string(i)}});
  // One pack more than the table holds: the mount has no effect, and the count stays at 64.
  TestVromfs &extra = mount({{"extra", "e"}});
  EXPECT_EQ(mounted_count(), 64);
  EXPECT_EQ(lookup("extra"), "");
  int n = 0;
  VromfsDump *const *list = get_mounted_vromfs_list(n);
  VromfsDump *second = list[1];
  EXPECT_EQ(remove_vromfs(list[0]), nullptr);
  EXPECT_EQ(mounted_count(), 63);
  // The list is the live table and closes up on removal: slot 1 moves to 0, "n63" moves from slot
  // 63 to 62, and slot 63 becomes null.
  EXPECT_EQ(list[0], second);
  EXPECT_EQ(list[63], nullptr);
  EXPECT_EQ(lookup("n0"), "");
  EXPECT_EQ(lookup("n63"), "v63");
  EXPECT_EQ(remove_vromfs(&extra), nullptr);

  std::vector<VromfsDump *> dropped;
  // The hook is a lambda without captures, so it reaches the local vector through a static
  // pointer.
  static std::vector<VromfsDump *> *sink;
  sink = &dropped;
  vromfs_unmount_hook = [](VromfsDump *p) { sink->push_back(p); };
  VromfsDump *was = list[62];
  // Replacing returns the old pack and passes it to the hook once; the refused calls below must
  // not run the hook again.
  EXPECT_EQ(replace_vromfs(62, &extra), was);
  ASSERT_EQ(dropped.size(), 1u);
  EXPECT_EQ(dropped[0], was);
  EXPECT_EQ(lookup("extra"), "e");
  EXPECT_EQ(lookup("n63"), "");
  EXPECT_EQ(replace_vromfs(63, &extra), nullptr); // empty slot stays empty
  EXPECT_EQ(replace_vromfs(64, &extra), nullptr);
  EXPECT_EQ(replace_vromfs(0, nullptr), nullptr);
  EXPECT_EQ(mounted_count(), 63);
  EXPECT_EQ(dropped.size(), 1u);
}

TEST_F(VromfsRegistry, BasePathFlagsFollowMounts)
{
  add_base_path("/opt/game/");
  add_base_path("/other/");
  add_base_path("");
  // A flag tells whether lookups should try that base path: it is set when a mount folder lies
  // under the path, and for the empty path even with no mounts.
  EXPECT_EQ(base_path_vromfs_flags[0], 0);
  EXPECT_EQ(base_path_vromfs_flags[2], 1);
  TestVromfs &p = mount({{"a.png", "A"}}, "/opt/game/ui/");
  EXPECT_EQ(base_path_vromfs_flags[0], 1);
  EXPECT_EQ(base_path_vromfs_flags[1], 0);
  EXPECT_EQ(base_path_vromfs_flags[3], 0);
  // The new path goes to the front and shifts the others: 0 is now "/opt/", 1 "/opt/game/", 2
  // "/other/" and 3 the empty path. The folder "/opt/game/ui/" starts with the first two, whatever
  // the letter case.
  add_base_path("/OPT/", true);
  EXPECT_EQ(base_path_vromfs_flags[0], 1);
  EXPECT_EQ(base_path_vromfs_flags[1], 1);
  remove_vromfs(&p);
  EXPECT_EQ(base_path_vromfs_flags[0], 0);
  EXPECT_EQ(base_path_vromfs_flags[1], 0);
  EXPECT_EQ(base_path_vromfs_flags[3], 1);
}

TEST_F(VromfsRegistry, FindTriesFlaggedBasePathsAndNamedMounts)
{
  add_base_path("/opt/game/");
  mount({{"a.png", "A"}}, "/opt/game/ui/");
  mount({{"top.txt", "T"}, {"ui/b.png", "B"}});
  // The base path is joined in front, giving "/opt/game/ui/a.png", which falls in the first pack's
  // folder.
  EXPECT_EQ(lookup("ui/a.png"), "A");
  // No empty base path: the bare name is tried last.
  EXPECT_EQ(lookup("ui/b.png"), "B");
  set_named_mount("res", "/opt/game");
  EXPECT_EQ(lookup("%res/ui/a.png"), "A");
  set_named_mount("res", nullptr);
  ErrorLogCapture log;
  EXPECT_EQ(lookup("%nomount/ui/a.png"), "");
  EXPECT_EQ(log.count(LOGLEVEL_ERR, "named mount <nomount> not set for %nomount/ui/a.png"), 1);
  // With an empty base path flagged the bare name is not tried twice.
  add_base_path("");
  EXPECT_EQ(lookup("top.txt"), "T");
}

TEST_F(VromfsRegistry, HoldsAndFileBackedSpans)
{
  TempDir tmp;
  TestVromfs &fp = file_pack({{"f.bin", "0123456789"}, {"zero", ""}}, tmp.file("pack.bin"));
  add_vromfs(&fp);
  ReentrantRWLock &lock = vromfs_get_lock();
  // Without an owner argument a file-backed entry counts as not found, and no read hold is left
  // behind.
  EXPECT_FALSE(vromfs_get_file_data("f.bin"));
  EXPECT_EQ(lock.readDepth(), 0);
  VromfsDump *owner = nullptr;
  VromfsFileData d = vromfs_get_file_data("f.bin", &owner);
  EXPECT_EQ(owner, &fp);
  EXPECT_EQ(d.offset(), 8);
  EXPECT_EQ(d.size, 10);
  // A successful lookup keeps a read hold until release_vromfs_lookup, so each found span needs
  // its own release.
  EXPECT_EQ(lock.readDepth(), 1);
  release_vromfs_lookup(d);
  EXPECT_EQ(lock.readDepth(), 0);
  VromfsFileData z = vromfs_get_file_data("zero", &owner);
  // An empty file is still a hit with size 0 and must be released like the others.
  EXPECT_TRUE(z);
  EXPECT_EQ(z.size, 0);
  release_vromfs_lookup(z);
  // A miss resets owner to null and takes no hold, so there is nothing to release.
  EXPECT_FALSE(vromfs_get_file_data("nothing", &owner));
  EXPECT_EQ(owner, nullptr);
  EXPECT_EQ(lock.readDepth(), 0);
}

TEST_F(VromfsRegistry, LookupInsideUnmountHookDoesNotBlock)
{
  TestVromfs &gone = mount({{"gone.txt", "G"}});
  mount({{"stay.txt", "S"}});
  static std::string seen_stay, seen_gone;
  // The expected result for the removed pack is an empty string, so this start value tells a real
  // miss from a hook that did not run.
  seen_stay = seen_gone = "unset";
  vromfs_unmount_hook = [](VromfsDump *) {
    seen_stay = lookup("stay.txt");
    seen_gone = lookup("gone.txt");
  };
  remove_vromfs(&gone);
  EXPECT_EQ(seen_stay, "S");
  EXPECT_EQ(seen_gone, "");
  EXPECT_FALSE(vromfs_get_lock().isWriteLockedByMe());
}

TEST_F(VromfsRegistry, LookupsRaceMountAndUnmount)
{
  TestVromfs &a = pack({{"race.txt", "from-a"}});
  TestVromfs &b = pack({{"race.txt", "from-b"}});
  mount({{"always.txt", "here"}});
  std::atomic<bool> stop{false};
  std::atomic<int> bad{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 3; t++)
    readers.emplace_back([&] {
      while (!stop)
      {
        std::string r = lookup("race.txt");
        // An empty result is allowed, since there are moments when neither pack is mounted; a text
        // from elsewhere is not.
        if (!r.empty() && r != "from-a" && r != "from-b")
          bad++;
        // This pack stays mounted while its slot shifts as the others come and go, so even one
        // miss means a reader saw a half-moved table.
        if (lookup("always.txt") != "here")
          bad++;
      }
    });
  for (int i = 0; i < 500; i++)
  {
    // Odd rounds put the pack at the front and even rounds at the end, so both ways of moving
    // slots are raced.
    add_vromfs(&a, i % 2);
    add_vromfs(&b);
    remove_vromfs(&a);
    remove_vromfs(&b);
  }
  stop = true;
  for (std::thread &t : readers)
    t.join();
  EXPECT_EQ(bad.load(), 0);
  EXPECT_EQ(mounted_count(), 1);
}
