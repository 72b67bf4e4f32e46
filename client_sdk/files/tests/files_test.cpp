/*
 * Checks the whole-file functions against a real file system: what ends up on disk, what stays
 * untouched after a failure, and which names are left in the folder. Each test gets a new fixture,
 * so it starts with its own temporary folder and log capture. Several failure checks compare the
 * complete log line with its errno, so rewording a message in the file layer breaks them. The file
 * size limit, the current folder and TMPDIR belong to the whole process; scope objects change them
 * and must end before other code relies on the old values.
 */
#include <kav/kavFiles.h>

#include <testing/killedSaves.h>
#include <testing/logCapture.h>
#include "tempFolder.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace
{
std::vector<uint8_t> bytes_of(const std::string &text) { return std::vector<uint8_t>(text.begin(), text.end()); }

// Names in a folder, "." and ".." left out.
std::vector<std::string> entries(const std::string &folder)
{
  // A folder that cannot be opened gives an empty list, just as an empty folder does.
  std::vector<std::string> out;
  if (DIR *d = opendir(folder.c_str()))
  {
    while (const dirent *e = readdir(d))
      if (strcmp(e->d_name, ".") && strcmp(e->d_name, ".."))
        out.emplace_back(e->d_name);
    closedir(d);
  }
  return out;
}

// A full disk without mounting one: files of this process cannot grow past
// `bytes` while it lives, and a write beyond answers EFBIG instead of a
// signal.
class FileSizeLimit
{
public:
  explicit FileSizeLimit(rlim_t bytes)
  {
    // Ignored before the limit is lowered: the default action of SIGXFSZ ends the process, and
    // with it the test run.
    previousHandler = signal(SIGXFSZ, SIG_IGN);
    getrlimit(RLIMIT_FSIZE, &previous);
    rlimit lowered = previous;
    // Only the soft limit goes down. The hard limit stays, so the destructor may raise the soft
    // one again without privileges.
    lowered.rlim_cur = bytes;
    active = setrlimit(RLIMIT_FSIZE, &lowered) == 0;
  }
  ~FileSizeLimit()
  {
    // The reverse order of the constructor: the limit is lifted while the signal is still ignored.
    setrlimit(RLIMIT_FSIZE, &previous);
    signal(SIGXFSZ, previousHandler);
  }
  bool ok() const { return active; }

private:
  rlimit previous{};
  sighandler_t previousHandler;
  bool active = false;
};

// Moves the whole process into a folder until the scope ends. The old folder is taken in the
// initialiser list, before the body changes it; `ok` tells whether the change worked.
class CurrentFolderScope
{
public:
  explicit CurrentFolderScope(const std::string &folder) : previous(kav_current_folder())
  {
    ok = kav_set_current_folder(KavPath(folder));
  }
  ~CurrentFolderScope() { kav_set_current_folder(previous); }
  bool ok = false;

private:
  KavPath previous;
};

class KavFiles : public ::testing::Test
{
protected:
  // A fatal failure here makes gtest skip the test body, so no test runs without its folder.
  void SetUp() override { ASSERT_TRUE(tmp.ok()); }
  TempFolder tmp;
  ErrorLogCapture log;
};
} // namespace

TEST_F(KavFiles, WholeFileRoundTrip)
{
  const KavPath file(tmp / "data.bin");
  std::vector<uint8_t> data(200000);
  // 7 shares no factor with 256, so every run of 256 bytes holds each value once, zeros included;
  // i = 37 gives 259, stored as 3.
  for (size_t i = 0; i < data.size(); i++)
    data[i] = uint8_t(i * 7);
  ASSERT_TRUE(kav_write_file(file, data));
  // Starts with other content to show that the read replaces the vector and does not append to it.
  std::vector<uint8_t> back{1, 2, 3};
  ASSERT_TRUE(kav_read_file(file, back));
  EXPECT_EQ(back, data);
  EXPECT_EQ(kav_file_size(file), int64_t(data.size()));

  ASSERT_TRUE(kav_write_file(file, std::string("short")));
  ASSERT_TRUE(kav_read_file(file, back));
  EXPECT_EQ(back, bytes_of("short")) << "a shorter content replaces a longer one entirely";

  const KavPath empty(tmp / "empty");
  ASSERT_TRUE(kav_write_file(empty, std::vector<uint8_t>()));
  back = {9};
  EXPECT_TRUE(kav_read_file(empty, back));
  EXPECT_TRUE(back.empty());
  EXPECT_EQ(entries(tmp.str()).size(), 2u) << "no temporary file is left beside the targets";
}

TEST_F(KavFiles, WritesKilledAtRandomPointsLeaveNoTemporaryFileAfterTheNextWrite)
{
  const std::string target = tmp / "settings.cfg";
  auto save = [](const std::string &path, const std::string &content) {
    return kav_write_file(KavPath(path), content);
  };
  const KilledSaves r = kill_saves(target, 200, save);
  EXPECT_EQ(r.tornTargets, 0);
  // Without at least one leftover, the count after the next save would prove nothing about
  // cleaning up.
  EXPECT_GT(r.killsThatLeftATemp, 0) << "no kill fell inside a write";
  // Another target's leftovers are its own next write's business.
  ASSERT_TRUE(write_text(tmp / ".other.cfg.kavtmp-abcdefgh", "stale"));
  EXPECT_TRUE(save(target, killed_save_content(3)));
  // The two are settings.cfg and the stale file of the other target. Leftovers of settings.cfg
  // itself must be gone by now.
  EXPECT_EQ(entries(tmp.str()).size(), 2u);
  EXPECT_TRUE(killed_save_whole(target));
}

TEST_F(KavFiles, FileBytesReadWholeAndGiveBackPagesBelowAnOffsetOnly)
{
  const KavPath file(tmp / "pages.bin");
  // 3 MiB and 1000 bytes is above one 2 MiB unit, so the mapping is rounded up to two units, 4
  // MiB.
  std::vector<uint8_t> data((3 << 20) + 1000);
  // Values run from 1 to 251 and are never 0, so a zero seen later can only come from a page that
  // was given back.
  for (size_t i = 0; i < data.size(); i++)
    data[i] = uint8_t(i % 251 + 1);
  ASSERT_TRUE(kav_write_file(file, data));
  KavFileBytes bytes;
  ASSERT_TRUE(bytes.read(file));
  ASSERT_EQ(bytes.size(), data.size());
  EXPECT_EQ(memcmp(bytes.data(), data.data(), data.size()), 0);

  // Pages go back in whole 2 MiB units (large pages where the system has
  // them).
  const size_t page = size_t(sysconf(_SC_PAGESIZE)), unit = size_t(2) << 20;
  bytes.releaseBelow(page * 10); // less than a unit: kept
  EXPECT_EQ(bytes.data()[0], data[0]);
  // With 4 KiB pages this is 2097152 + 12288 + 100 = 2109540, which rounds down to 2097152: the
  // first unit goes, the second stays whole.
  const size_t cut = unit + page * 3 + 100; // inside a unit: that unit stays
  bytes.releaseBelow(cut);
  const size_t kept_from = cut / unit * unit;
  // Private anonymous memory reads as zeros after MADV_DONTNEED. The address stays valid, but the
  // file's bytes are not read again.
  EXPECT_EQ(bytes.data()[0], 0);
  EXPECT_EQ(bytes.data()[kept_from - 1], 0);
  EXPECT_EQ(memcmp(bytes.data() + kept_from, data.data() + kept_from, data.size() - kept_from), 0);
  // An offset at or past the length releases up to the end of the mapping, here from 2 MiB to 4
  // MiB, instead of rounding down.
  bytes.releaseBelow(bytes.size()); // the rest, the partial last page too
  EXPECT_EQ(bytes.data()[bytes.size() - 1], 0);

  // The old mapping and length are dropped before the open, so a failed read leaves the object
  // empty, not with its former content.
  EXPECT_FALSE(bytes.read(KavPath(tmp / "missing")));
  EXPECT_EQ(bytes.size(), 0u);
  const KavPath empty(tmp / "empty");
  ASSERT_TRUE(kav_write_file(empty, std::string()));
  // An empty file succeeds without a mapping, since mmap refuses a length of 0.
  EXPECT_TRUE(bytes.read(empty));
  EXPECT_EQ(bytes.size(), 0u);
}

TEST_F(KavFiles, WriteKeepsModeAndGoesThroughLinks)
{
  const std::string real = tmp / "real.cfg";
  ASSERT_TRUE(write_text(real, "old"));
  // A new file under a umask of 022 would get 0644, so 0640 afterwards shows that the old file's
  // bits were carried over.
  ASSERT_EQ(chmod(real.c_str(), 0640), 0);
  ASSERT_EQ(symlink(real.c_str(), (tmp / "link.cfg").c_str()), 0);

  ASSERT_TRUE(kav_write_file(KavPath(tmp / "link.cfg"), std::string("new")));
  struct stat st;
  // lstat looks at the link itself; the stat further down follows it to the real file.
  ASSERT_EQ(lstat((tmp / "link.cfg").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link stays a link";
  EXPECT_EQ(read_text(real), "new");
  ASSERT_EQ(stat(real.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST_F(KavFiles, MissingAndUnreadable)
{
  const KavPath missing(tmp / "missing");
  EXPECT_EQ(kav_file_size(missing), -1);
  EXPECT_EQ(kav_file_time(missing), 0);
  EXPECT_FALSE(kav_path_exists(missing));
  EXPECT_FALSE(kav_is_folder(missing));
  std::vector<uint8_t> data;
  EXPECT_FALSE(kav_read_file(missing, data));
  EXPECT_TRUE(log.hasLine("Couldn't get file " + missing.str() + " stats, error " + std::to_string(ENOENT)));

  // A folder can be opened for reading, but read() on it fails with EISDIR, so the count stays
  // below the size from stat. This relies on the file system giving folders a size above 0.
  EXPECT_FALSE(kav_read_file(KavPath(tmp.str()), data)) << "a folder is no file";
  EXPECT_EQ(data.size(), size_t(kav_file_size(KavPath(tmp.str())))) << "the vector keeps the expected size";

  EXPECT_FALSE(kav_write_file(KavPath(tmp / "no/such/folder/x"), std::string("x")));
  EXPECT_TRUE(log.hasLine("Couldn't save file " + tmp / "no/such/folder/x" + ", errno " + std::to_string(ENOENT)));
}

TEST_F(KavFiles, WriteAndCopyFailingForSpaceKeepTheOldFile)
{
  const std::string target = tmp / "settings.blk";
  const std::string source = tmp / "big.bin";
  ASSERT_TRUE(write_text(target, "old content"));
  ASSERT_TRUE(write_text(source, std::string(300000, 's')));
  {
    // Set only after the 300000-byte source is written, as it binds this process's own writes too.
    FileSizeLimit limit(100000);
    ASSERT_TRUE(limit.ok());
    EXPECT_FALSE(kav_write_file(KavPath(target), std::vector<uint8_t>(200000, 'w')));
    EXPECT_EQ(read_text(target), "old content");
    EXPECT_TRUE(log.hasLine("Couldn't save file " + target + ", errno " + std::to_string(EFBIG)));

    // The first 65536-byte block fits; the second would reach 131072 and crosses the limit. The
    // copy thus fails with a partly filled temporary file, which the writer removes because
    // commit() is never reached.
    EXPECT_FALSE(kav_copy_file(KavPath(source), KavPath(target), false));
    EXPECT_EQ(read_text(target), "old content");
    EXPECT_TRUE(kav_copy_file(KavPath(target), KavPath(tmp / "small.copy"), false)) << "what fits still works";
  }
  // The three are settings.blk, big.bin and small.copy.
  EXPECT_EQ(entries(tmp.str()).size(), 3u) << "the failed attempts left no temporary files";
}

TEST_F(KavFiles, Copy)
{
  const KavPath source(tmp / "src.txt");
  // 150000 is two full copy blocks of 65536 and a last one of 18928, whose short read ends the
  // loop.
  ASSERT_TRUE(kav_write_file(source, std::string(150000, 'c')));
  const KavPath deep(tmp / "a/b/copy.txt");
  EXPECT_FALSE(kav_copy_file(source, deep, false)) << "missing folder without the flag";
  EXPECT_FALSE(kav_path_exists(KavPath(tmp / "a")));
  ASSERT_TRUE(kav_copy_file(source, deep, true));
  EXPECT_EQ(read_text(deep.str()), std::string(150000, 'c'));

  ASSERT_TRUE(write_text(tmp / "old.txt", "a much longer old content than the new one"));
  ASSERT_TRUE(write_text(tmp / "new.txt", "new"));
  ASSERT_TRUE(kav_copy_file(KavPath(tmp / "new.txt"), KavPath(tmp / "old.txt"), false));
  EXPECT_EQ(read_text(tmp / "old.txt"), "new");

  // The source stays open on the old file while the copy fills a temporary one, so it is never
  // truncated under the reader.
  EXPECT_TRUE(kav_copy_file(source, source, false)) << "onto itself";
  EXPECT_EQ(kav_file_size(source), 150000);

  EXPECT_FALSE(kav_copy_file(KavPath(tmp / "missing"), KavPath(tmp / "x"), true));
  EXPECT_FALSE(kav_path_exists(KavPath(tmp / "x")));

  // Lasts to the end of the test body, so the process has left the folder before the fixture is
  // destroyed.
  CurrentFolderScope here(tmp.str());
  ASSERT_TRUE(here.ok);
  EXPECT_TRUE(kav_copy_file(KavPath("new.txt"), KavPath("bare.txt"), false)) << "bare names need no folder";
  EXPECT_EQ(read_text(tmp / "bare.txt"), "new");
}

TEST_F(KavFiles, Move)
{
  ASSERT_TRUE(write_text(tmp / "from", "moved"));
  ASSERT_TRUE(write_text(tmp / "to", "replaced"));
  ASSERT_TRUE(kav_move_file(KavPath(tmp / "from"), KavPath(tmp / "to"), false));
  EXPECT_EQ(read_text(tmp / "to"), "moved");
  EXPECT_FALSE(kav_path_exists(KavPath(tmp / "from")));

  const size_t lines = log.appCalls().size();
  // The parent check fails before rename() is tried, and it logs only when asked to create the
  // folder.
  EXPECT_FALSE(kav_move_file(KavPath(tmp / "to"), KavPath(tmp / "sub/to"), false));
  EXPECT_EQ(log.appCalls().size(), lines) << "a missing folder fails silently";
  ASSERT_TRUE(kav_move_file(KavPath(tmp / "to"), KavPath(tmp / "sub/deeper/to"), true));
  EXPECT_EQ(read_text(tmp / "sub/deeper/to"), "moved");

  ASSERT_TRUE(write_text(tmp / "kept", "target survives"));
  // Here the parent exists, so rename() itself fails, and it leaves the target alone.
  EXPECT_FALSE(kav_move_file(KavPath(tmp / "gone"), KavPath(tmp / "kept"), false));
  EXPECT_EQ(read_text(tmp / "kept"), "target survives") << "a failed move loses nothing";
  EXPECT_TRUE(log.hasLine("Couldn't rename " + tmp / "gone" + " to " + tmp / "kept" + ", error " +
                          std::to_string(ENOENT)));
}

TEST_F(KavFiles, FoldersAndDeletion)
{
  const KavPath chain(tmp / "x/y/z");
  ASSERT_TRUE(kav_create_folders(chain));
  EXPECT_TRUE(kav_is_folder(chain));
  EXPECT_TRUE(kav_create_folders(chain)) << "existing folders are fine";
  EXPECT_FALSE(kav_create_folders(KavPath()));

  ASSERT_TRUE(write_text(tmp / "plain", "file"));
  // mkdir answers EEXIST for `plain`, which is forgiven only when the name is a folder. The walk
  // stops there, so nothing deeper is tried.
  EXPECT_FALSE(kav_create_folders(KavPath(tmp / "plain/sub/leaf")));
  EXPECT_TRUE(log.hasLine("Couldn't create folder " + tmp / "plain" + ", error " + std::to_string(EEXIST)));
  EXPECT_FALSE(kav_path_exists(KavPath(tmp / "plain/sub")));

  // Unlike kav_create_folders, the single-folder call treats an existing folder as a failure.
  EXPECT_FALSE(kav_create_folder(chain));
  EXPECT_TRUE(log.hasLine("Couldn't create folder " + chain.str() + ", error " + std::to_string(EEXIST)));
  EXPECT_FALSE(kav_delete_folder(KavPath(tmp / "x")));
  EXPECT_TRUE(log.hasLine("Couldn't delete folder " + tmp / "x" + ", error " + std::to_string(ENOTEMPTY)));
  EXPECT_TRUE(kav_delete_folder(chain));
  EXPECT_TRUE(kav_delete_file(KavPath(tmp / "plain")));
  EXPECT_FALSE(kav_delete_file(KavPath(tmp / "plain")));
  EXPECT_TRUE(log.hasLine("Couldn't delete file " + tmp / "plain" + ", error " + std::to_string(ENOENT)));
}

TEST_F(KavFiles, Queries)
{
  const KavPath file(tmp / "f");
  ASSERT_TRUE(write_text(file.str(), "12345"));
  EXPECT_TRUE(kav_path_exists(file));
  EXPECT_FALSE(kav_is_folder(file));
  EXPECT_TRUE(kav_is_folder(KavPath(tmp.str())));
  EXPECT_TRUE(kav_is_writable(file));
  EXPECT_EQ(kav_file_size(file), 5);
  ASSERT_TRUE(kav_set_file_time(file, 1000000000));
  EXPECT_EQ(kav_file_time(file), 1000000000);
  struct stat st;
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_atime, 0) << "the access time goes to the epoch";
  EXPECT_FALSE(kav_set_file_time(KavPath(tmp / "missing"), 1));

  EXPECT_GT(kav_free_space(KavPath(tmp.str())), 0u);
  // A failed query also answers 0, so the result alone does not tell it from a full disk.
  EXPECT_EQ(kav_free_space(KavPath(tmp / "missing/deeper")), 0u);

  const KavPath self = kav_module_path();
  ASSERT_TRUE(self.isAbsolute());
  EXPECT_GT(kav_file_size(self), 0);
  EXPECT_EQ(kav_module_folder(), self.parent());
  EXPECT_TRUE(kav_is_folder(kav_module_folder()));

  {
    CurrentFolderScope here(tmp.str());
    ASSERT_TRUE(here.ok);
    char real[4096];
    // getcwd gives a path without links, so the expected text must have its links resolved too.
    ASSERT_NE(realpath(tmp.str().c_str(), real), nullptr);
    EXPECT_EQ(kav_current_folder().str(), real);
  }
  EXPECT_FALSE(kav_set_current_folder(KavPath(tmp / "missing")));
}

TEST_F(KavFiles, TemporaryNames)
{
  {
    EnvScope unset("TMPDIR", nullptr);
    EXPECT_EQ(kav_temp_folder(), "/var/tmp/");
    EXPECT_EQ(kav_temp_path("x.bin").str(), "/var/tmp/x.bin");
  }
  EnvScope here("TMPDIR", tmp.str().c_str());
  EXPECT_EQ(kav_temp_folder(), tmp.str());
  // Only a free name is returned; no file is made, which is why the path must still not exist
  // below.
  const KavPath unique = kav_temp_unique_path();
  EXPECT_EQ(unique.parent().str(), tmp.str());
  const std::string name = unique.fileName().str();
  ASSERT_EQ(name.size(), 8u);
  for (char c : name)
    EXPECT_TRUE(c >= 'a' && c <= 'z') << name;
  EXPECT_FALSE(kav_path_exists(unique));

  ASSERT_TRUE(write_text(tmp / "a.txt", ""));
  const KavPath numbered = kav_unique_file_name(KavPath(tmp / "a.txt"));
  const std::string prefix = tmp / "a.txt.";
  ASSERT_EQ(numbered.str().compare(0, prefix.size(), prefix), 0) << numbered.str();
  // The number lies between 0 and INT32_MAX, so there is no minus sign, only digits.
  const std::string digits = numbered.str().substr(prefix.size());
  ASSERT_FALSE(digits.empty());
  EXPECT_EQ(digits.find_first_not_of("0123456789"), std::string::npos) << digits;
  EXPECT_FALSE(kav_path_exists(numbered));
}

TEST_F(KavFiles, TempHolder)
{
  EnvScope here("TMPDIR", tmp.str().c_str());
  // Declared outside the block so the path can still be checked once the holder is gone.
  KavPath made;
  {
    KavTempHolder holder;
    EXPECT_TRUE(holder.path().empty());
    ASSERT_TRUE(holder.create(bytes_of("-----BEGIN KEY-----")));
    made = holder.path();
    EXPECT_EQ(made.parent().str(), tmp.str());
    EXPECT_EQ(read_text(made.str()), "-----BEGIN KEY-----");
    struct stat st;
    ASSERT_EQ(stat(made.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "only the user may read it";

    // A holder owns one file for its lifetime; taking a second would lose the path of the first,
    // which then nobody would delete.
    EXPECT_FALSE(holder.create(bytes_of("again")));
    EXPECT_TRUE(log.hasLine("Temp holder already created"));
    EXPECT_EQ(holder.path(), made);
  }
  EXPECT_FALSE(kav_path_exists(made)) << "the holder deletes its file";
  EXPECT_TRUE(entries(tmp.str()).empty());

  {
    EnvScope nowhere("TMPDIR", (tmp / "missing").c_str());
    KavTempHolder holder;
    // The open fails with ENOENT. Only EEXIST leads to another name, so the loop stops at the
    // first try and the path is never set.
    EXPECT_FALSE(holder.create(bytes_of("x")));
    EXPECT_TRUE(holder.path().empty()) << "nothing was made, nothing to delete";
  }
}
