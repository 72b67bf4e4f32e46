// The file class, the standard streams and the C-file wrappers over files
// in a temporary base path.
#include "streamTestSupport.h"

#include <nuvel/sqModulesFileAccess.h>
#include <osApiWrappers/tarsBasePath.h>
#include <osApiWrappers/tarsVromfs.h>
#include <testing/logCapture.h>
#include <testing/plantedLinks.h>
#include <testing/testDir.h>
#include <testing/testVromfs.h>

#include <climits>
#include <fcntl.h>
#include <unistd.h>

namespace
{
// Runs the script-side file class and the native sqstd_* calls against a temporary folder that is
// registered as a base path before a test body starts. Scripts name files relative to that path;
// the tests then look at the disk directly through read_file and path_exists, so a result is
// judged by what landed there and not just by what a method returned. Method results and script
// errors arrive as text from the StreamTest helpers, so "null" and "error: io error" are compared
// as strings. Base paths, mounted packs and script_real_files_allowed are process-wide, so
// whatever a test changes must be put back before the next one.
class FileTest : public StreamTest
{
protected:
  // Old base paths are dropped first so that the test's folder is the first one searched. In
  // ten.bin the byte at offset n is the digit n, which makes a position readable from the data.
  void SetUp() override
  {
    StreamTest::SetUp();
    reset_base_paths();
    ASSERT_TRUE(add_base_path((dir.path + "/").c_str()));
    write_file(dir.file("ten.bin"), "0123456789");
  }
  // The fixture's dir member is destroyed after this runs, so the base path is gone before its
  // folder object is.
  void TearDown() override
  {
    StreamTest::TearDown();
    reset_base_paths();
  }

  // A failed open is reported as a test failure and yields a null object, so the test goes on and
  // its later calls act on null.
  SQObjectPtr open(const std::string &path, const char *mode)
  {
    auto f = make("file", {path, std::string(mode)});
    EXPECT_TRUE(f.has_value()) << path << " " << mode << ": " << error;
    return f.value_or(SQObjectPtr());
  }
  // The error of opening, or "opened".
  std::string openError(const Arg &path, const Arg &mode)
  {
    // The instance is dropped on return, but the open has had its effect: mode "w" on ten.bin
    // leaves an empty file behind.
    auto f = make("file", {path, mode});
    return f ? "opened" : error;
  }
  // The C handle inside a file instance. It clears the VM stack, so a caller must not keep values
  // there across the call.
  FILE *handle(const SQObjectPtr &f)
  {
    sq_pushobject(v, f);
    FILE *fp = nullptr;
    EXPECT_EQ(sqstd_getfile(v, -1, &fp), SQ_OK) << lastError();
    sq_settop(v, 0);
    return fp;
  }

  TempDir dir;
};

TEST_F(FileTest, ModesAreCheckedExactly)
{
  // Three bases times eight suffixes is 24 modes; the count at the end shows that both loops ran
  // in full.
  int opened = 0;
  for (const char *base : {"r", "w", "a"})
    for (const char *suffix : {"", "+", "b", "t", "+b", "b+", "+t", "t+"})
    {
      std::string mode = std::string(base) + suffix;
      SCOPED_TRACE(mode);
      EXPECT_EQ(openError(std::string("ten.bin"), mode), "opened");
      EXPECT_GE(sqstd_file_mode_flags(mode.c_str()), 0);
      opened++;
    }
  EXPECT_EQ(opened, 24);
  // Near misses: a right letter with extra characters, both b and t, a doubled plus, the wrong
  // case or a leading space. The constructor's message and the native -1 must agree on them.
  for (const char *mode : {"rw", "r+x", "", "R", "x", "rb+x", "r++", "rbt", "bw", "w+b+", " r"})
  {
    SCOPED_TRACE(mode);
    EXPECT_EQ(openError(std::string("ten.bin"), std::string(mode)), "invalid file mode");
    EXPECT_EQ(sqstd_file_mode_flags(mode), -1);
  }
  // A null mode is answered like a bad one and is not dereferenced.
  EXPECT_EQ(sqstd_file_mode_flags(nullptr), -1);
}

TEST_F(FileTest, PathsAndParameters)
{
  // The folder really exists, so "sub/../ten.bin" would resolve to a real file and its refusal
  // comes from the "..", not from a missing name.
  std::filesystem::create_directories(dir.file("sub"));
  write_file(dir.file("sub/inner.txt"), "in");
  struct Case
  {
    Arg path;
    Arg mode;
    const char *expect;
  };
  // The explicit length 9 keeps the NUL and the x after it; cut at the NUL, the name would be the
  // existing ten.bin and would open. The absolute name also points at a file that is there.
  const Case cases[] = {
    {std::string("ten.bin"), SQInteger(1), "wrong parameter"},
    {std::string("ten.bin"), Null(), "wrong parameter"},
    {SQInteger(3), std::string("r"), "parameter 1 of 'constructor' has an invalid type 'integer'"},
    {std::string("missing.bin"), std::string("r"), "cannot open file"},
    {std::string("sub/inner.txt"), std::string("r"), "opened"},
    // Names from scripts stay under the base paths: no absolute names, no
    // "..", no mounts, no NUL bytes, no in-memory payloads.
    {std::string("sub/../ten.bin"), std::string("r"), "cannot open file"},
    {dir.file("ten.bin"), std::string("r"), "cannot open file"},
    {std::string("../ten.bin"), std::string("r"), "cannot open file"},
    {std::string("sub/../../x.bin"), std::string("w"), "cannot open file"},
    {std::string("%ui/ten.bin"), std::string("r"), "cannot open file"},
    {std::string("ten.bin\0x", 9), std::string("r"), "cannot open file"},
    {std::string("b64://QUJD"), std::string("r"), "cannot open file"},
    {std::string(""), std::string("r"), "cannot open file"},
    {std::string("sub"), std::string("r"), "cannot open file"},
  };
  for (const Case &c : cases)
  {
    // Paths that are not strings have no text to show, so they are traced as "?".
    SCOPED_TRACE(std::get_if<std::string>(&c.path) ? *std::get_if<std::string>(&c.path) : "?");
    std::string got = openError(c.path, c.mode);
    // The type error goes on after " ;", so just the part before it is compared. The rfind at
    // position 0 is a starts-with test, which leaves "wrong parameter" alone.
    if (got.rfind("parameter 1", 0) == 0)
      got = got.substr(0, got.find(" ;"));
    EXPECT_EQ(got, c.expect);
  }
  // From "sub", two steps up lead to the parent of the base folder, where mode "w" would have made
  // x.bin.
  EXPECT_FALSE(path_exists(dir.path + "/../x.bin"));
}

TEST_F(FileTest, ModesActOnTheFile)
{
  SQObjectPtr w = open("out.txt", "w");
  EXPECT_EQ(call(w, "writestring", {std::string("abc")}), "3");
  EXPECT_EQ(call(w, "readn", {SQInteger('b')}), "error: io error") << "write-only";
  EXPECT_EQ(call(w, "close"), "null");
  EXPECT_EQ(read_file(dir.file("out.txt")), "abc");

  SQObjectPtr a = open("out.txt", "a");
  // 0x44 is 'D'; format 'b' writes it as one byte, and append mode puts it after "abc".
  EXPECT_EQ(call(a, "writen", {SQInteger(0x44), SQInteger('b')}), "null");
  call(a, "close");
  EXPECT_EQ(read_file(dir.file("out.txt")), "abcD");

  SQObjectPtr rw = open("out.txt", "r+b");
  EXPECT_EQ(call(rw, "readn", {SQInteger('b')}), "97");
  // C requires a positioning call between a read and a write on an update stream. The seek by 0
  // from the current place satisfies that and stays at offset 1, so X replaces b.
  EXPECT_EQ(call(rw, "seek", {SQInteger(0), SQInteger('c')}), "0");
  EXPECT_EQ(call(rw, "writestring", {std::string("X")}), "1");
  EXPECT_EQ(call(rw, "seek", {SQInteger(0)}), "0");
  // Asking for 10 bytes where 4 are left gives a shorter blob, not an error. With nothing left, as
  // after "w+" below, it is an error.
  EXPECT_EQ(call(rw, "readblob", {SQInteger(10)}), "blob[4]");
  call(rw, "close");
  EXPECT_EQ(read_file(dir.file("out.txt")), "aXcD");

  SQObjectPtr ro = open("out.txt", "r");
  EXPECT_EQ(call(ro, "writestring", {std::string("no")}), "error: io error") << "read-only";
  EXPECT_EQ(call(ro, "writeblob", {blob(2)}), "error: io error");
  EXPECT_EQ(call(ro, "writen", {SQInteger(1), SQInteger('i')}), "error: io error");

  SQObjectPtr trunc = open("out.txt", "w+");
  EXPECT_EQ(call(trunc, "len"), "0");
  EXPECT_EQ(call(trunc, "readblob", {SQInteger(1)}), "error: no data left to read");
  // sq_typeof pushes the type name, so render(-1) shows that name and not the instance.
  sq_pushobject(v, trunc);
  ASSERT_EQ(sq_typeof(v, -1), SQ_OK);
  EXPECT_EQ(render(-1), "'file'");
  sq_settop(v, 0);
}

// A script's writes walk below the base path: whatever links the folder
// holds, nothing outside it is created, changed or removed, in every
// writing mode.
TEST_F(FileTest, PlantedLinksNeverLeadAWriteOutside)
{
  for (const PlantedLink &row : planted_links("x.txt"))
    for (const char *mode : {"w", "wb+", "a", "a+", "r+"})
    {
      SCOPED_TRACE(std::string(row.row) + " " + mode);
      ErrorLogCapture log;
      // New folders for each row and mode, so a link replaced in one round cannot make the next
      // one pass.
      PlantedFolders f(row);
      reset_base_paths();
      ASSERT_TRUE(add_base_path((f.game.path + "/").c_str()));
      // This open already swaps the link for a regular file. The second open below finds that
      // file, which is why two opens log a single replacement.
      const std::string got = openError(row.name, std::string(mode));
      if (row.inPlaceOfFile)
      {
        ASSERT_EQ(got, "opened");
        SQObjectPtr file = open(row.name, mode);
        EXPECT_EQ(call(file, "writestring", {std::string("script bytes")}), "12");
        call(file, "close");
        EXPECT_TRUE(f.regularFileWith(row, "script bytes"));
        EXPECT_EQ(log.texts("Link replaced by a file: %s/%s").size(), 1u);
      }
      else
      {
        // Here the link is not in the file's own place, so it is not replaced: the open fails and
        // exactly one line names the link.
        EXPECT_EQ(got, "cannot open file");
        EXPECT_EQ(log.texts("Link in the way: %s"), std::vector<std::string>{"Link in the way: " + f.linkShown(row)});
      }
      EXPECT_TRUE(f.outsideUntouched(row));
    }
}

// A write lands under the first base path holding the name's folder, as
// fopen would find it: the walk makes no folder.
TEST_F(FileTest, WritesLandWhereTheFolderIs)
{
  // Just the second base path holds "only/here". A walk that made folders would stop at the first
  // path and leave an "only" there.
  TempDir second;
  std::filesystem::create_directories(second.file("only/here"));
  ASSERT_TRUE(add_base_path((second.path + "/").c_str()));
  SQObjectPtr f = open("only/here/new.txt", "w");
  EXPECT_EQ(call(f, "writestring", {std::string("two")}), "3");
  call(f, "close");
  EXPECT_EQ(read_file(second.file("only/here/new.txt")), "two");
  EXPECT_FALSE(path_exists(dir.file("only"))) << "no folder made under the first base path";
  EXPECT_EQ(openError(std::string("nowhere/new.txt"), std::string("w")), "cannot open file");
}

// With real files not allowed, scripts read the mounted packs only, and
// write nothing.
TEST_F(FileTest, WithRealFilesOffOnlyPackFilesAreRead)
{
  TestVromfs pack({{"packed.txt", "packed bytes"}, {"ten.bin", "from the pack"}});
  add_vromfs(&pack);
  // Restores the globals from a destructor, so a failed ASSERT that leaves the test early cannot
  // affect later tests. It is declared after the pack, hence destroyed before it, and the pack is
  // unmounted while it still exists.
  struct Restore
  {
    TestVromfs &pack;
    ~Restore()
    {
      script_real_files_allowed = true;
      remove_vromfs(&pack);
    }
  } restore{pack};
  script_real_files_allowed = false;
  write_file(dir.file("disk-only.txt"), "disk");
  // Taken before the refused opens; a "w" that reached the disk would have emptied the file, and
  // the last comparison would show it.
  const std::string disk_ten = read_file(dir.file("ten.bin"));
  SQObjectPtr f = open("packed.txt", "rb");
  EXPECT_EQ(call(f, "len"), "12");
  // "packed bytes" has 12 bytes, so 5 read from offset 7 end exactly at the length.
  EXPECT_EQ(call(f, "seek", {SQInteger(7)}), "0");
  EXPECT_EQ(call(f, "readblob", {SQInteger(5)}), "blob[5]");
  EXPECT_EQ(call(f, "eos"), "1");
  EXPECT_EQ(call(f, "writestring", {std::string("no")}), "error: io error") << "a pack is read-only";
  call(f, "close");
  // The name exists in both places with different lengths, 13 bytes in the pack and 10 on disk, so
  // len tells which one was opened.
  SQObjectPtr ten = open("ten.bin", "r");
  EXPECT_EQ(call(ten, "len"), "13") << "the pack's file, not the disk's";
  call(ten, "close");
  for (const char *mode : {"w", "a", "r+", "w+"})
    EXPECT_EQ(openError(std::string("ten.bin"), std::string(mode)), "cannot open file") << mode;
  EXPECT_EQ(openError(std::string("disk-only.txt"), std::string("r")), "cannot open file");
  EXPECT_EQ(read_file(dir.file("ten.bin")), disk_ten);
}

TEST_F(FileTest, PositionLengthAndEndOfStream)
{
  SQObjectPtr f = open("ten.bin", "rb");
  EXPECT_EQ(call(f, "len"), "10");
  EXPECT_EQ(call(f, "seek", {SQInteger(4)}), "0");
  EXPECT_EQ(call(f, "len"), "10");
  EXPECT_EQ(call(f, "tell"), "4") << "len leaves the position";
  EXPECT_EQ(call(f, "eos"), "null");
  EXPECT_EQ(call(f, "readblob", {SQInteger(6)}), "blob[6]");
  // C's feof turns true after a read has run past the end. Here exactly 6 of the remaining 6 bytes
  // were read, so eos has to compare the position with the length.
  EXPECT_EQ(call(f, "eos"), "1") << "at the length before a read hit the end";
  EXPECT_EQ(call(f, "len"), "10");
  EXPECT_EQ(call(f, "tell"), "10");
  // Three bytes before the end is offset 7. The word read there is '7' and '8', low byte first; a
  // single '9' remains, too little for a second word.
  EXPECT_EQ(call(f, "seek", {SQInteger(-3), SQInteger('e')}), "0");
  EXPECT_EQ(call(f, "readn", {SQInteger('w')}), std::to_string('7' | ('8' << 8)));
  EXPECT_EQ(call(f, "readn", {SQInteger('w')}), "error: io error");

  for (SQInteger origin : {SQInteger('b'), SQInteger('c'), SQInteger('e')})
  {
    SCOPED_TRACE(char(origin));
    // Offsets must fit 32 signed bits. One step outside on either side, 2^31 and -2^31 - 1,
    // returns -1 without raising an error, whereas an unknown origin letter raises one.
    EXPECT_EQ(call(f, "seek", {SQInteger(1) << 31, origin}), "-1");
    EXPECT_EQ(call(f, "seek", {-(SQInteger(1) << 31) - 1, origin}), "-1");
  }
  EXPECT_EQ(call(f, "seek", {SQInteger(INT32_MAX)}), "0") << "beyond the end is allowed by the C library";
  EXPECT_EQ(call(f, "tell"), std::to_string(INT32_MAX));
  EXPECT_EQ(call(f, "seek", {SQInteger(0), SQInteger('x')}), "error: invalid origin");
}

TEST_F(FileTest, LenKeepsAPositionBeyond4GiB)
{
  {
    int fd = ::open(dir.file("sparse.bin").c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    // ftruncate extends the file to 5 GiB without writing data, so it reads as zeros. The inner
    // block closes the descriptor before the script opens the file.
    ASSERT_EQ(ftruncate(fd, off_t(5) << 30), 0);
    close(fd);
  }
  SQObjectPtr f = open("sparse.bin", "r");
  // One seek reaches at most 2^31 - 1, so two relative ones are needed: 2 * 2147483647 =
  // 4294967294, two bytes short of 2^32.
  EXPECT_EQ(call(f, "seek", {SQInteger(0x7FFFFFFF), SQInteger('c')}), "0");
  EXPECT_EQ(call(f, "seek", {SQInteger(0x7FFFFFFF), SQInteger('c')}), "0");
  EXPECT_EQ(call(f, "tell"), "4294967294");
  // len must return to a position too large for a 32-bit signed offset. The 8-byte read that
  // follows then crosses 2^32 and ends at 4294967302.
  EXPECT_EQ(call(f, "len"), std::to_string(SQInteger(5) << 30));
  EXPECT_EQ(call(f, "tell"), "4294967294");
  EXPECT_EQ(call(f, "readn", {SQInteger('l')}), "0") << "reads continue where the position is";
  EXPECT_EQ(call(f, "tell"), "4294967302");
  EXPECT_EQ(call(f, "eos"), "null");
}

TEST_F(FileTest, CloseAndInvalidStreams)
{
  SQObjectPtr f = open("ten.bin", "r");
  EXPECT_EQ(call(f, "close"), "null");
  EXPECT_EQ(call(f, "close"), "null") << "a second close does nothing";
  struct Case
  {
    const char *method;
    std::vector<Arg> args;
  };
  SQObjectPtr b = blob(1);
  const Case methods[] = {
    {"readblob", {SQInteger(1)}},
    {"readn", {SQInteger('b')}},
    {"writeblob", {b}},
    {"writestring", {std::string("x")}},
    {"writen", {SQInteger(1), SQInteger('b')}},
    {"seek", {SQInteger(0)}},
    {"tell", {}},
    {"len", {}},
    {"eos", {}},
    {"flush", {}},
  };
  for (const Case &c : methods)
    EXPECT_EQ(call(f, c.method, c.args), "error: the stream is invalid") << c.method;
  sq_pushobject(v, f);
  // Starts as a bogus non-null pointer, so the null seen afterwards must have been written by
  // sqstd_getfile. A closed file is still a file: the call succeeds and hands out null.
  FILE *fp = reinterpret_cast<FILE *>(1);
  EXPECT_EQ(sqstd_getfile(v, -1, &fp), SQ_OK);
  EXPECT_EQ(fp, nullptr);
  sq_settop(v, 0);

  // The standard streams are not owned: close leaves them usable.
  SQObjectPtr out = global("stdout");
  EXPECT_EQ(call(out, "close"), "null");
  EXPECT_EQ(call(out, "writestring", {std::string("stdout stays writable\n")}), "22");
  EXPECT_EQ(call(out, "flush"), "1");
  EXPECT_EQ(handle(out), stdout);
  EXPECT_EQ(handle(global("stdin")), stdin);
  EXPECT_EQ(handle(global("stderr")), stderr);

  // Foreign `this`: close does nothing, the constructor refuses.
  SQObjectPtr fileClass = global("file");
  // The blob stands in as `this`. Both calls must notice the wrong type, and the blob's single
  // zero byte must come through unchanged.
  EXPECT_EQ(callWith(member(fileClass, "close"), b, {}), "null");
  EXPECT_EQ(callWith(member(fileClass, "constructor"), b, {std::string("ten.bin"), std::string("r")}),
    "error: cannot create file");
  EXPECT_EQ(bytes(b), "00");
  sq_pushobject(v, b);
  EXPECT_EQ(sqstd_getfile(v, -1, &fp), SQ_ERROR);
  EXPECT_EQ(lastError(), "not a file");
  sq_settop(v, 0);

  // A file cannot be cloned.
  SQObjectPtr g = open("ten.bin", "r");
  sq_pushobject(v, g);
  EXPECT_EQ(sq_clone(v, -1), SQ_ERROR);
  EXPECT_EQ(lastError(), "this object cannot be cloned");
  sq_settop(v, 0);
}

TEST_F(FileTest, FullDeviceAndSharedHandles)
{
  // Writes to /dev/full fail with "no space", but not until the C library passes its buffer on. So
  // writestring reports 8 bytes and the failure first shows in flush, as null.
  FILE *full = sqstd_fopen("/dev/full", "w");
  ASSERT_NE(full, nullptr);
  ASSERT_EQ(sqstd_createfile(v, full, true), SQ_OK) << lastError();
  // The reference has to be taken before the stack is cleared, or the instance would lose its last
  // holder.
  SQObjectPtr f = at(-1);
  sq_settop(v, 0);
  EXPECT_EQ(call(f, "writestring", {std::string("buffered")}), "8") << "the bytes wait in the buffer";
  EXPECT_EQ(call(f, "flush"), "null");
  {
    ErrorLogCapture log; // the owned handle's close fails on the full device
    EXPECT_EQ(call(f, "close"), "null");
  }

  FILE *shared = fopen(dir.file("shared.txt").c_str(), "w");
  ASSERT_NE(shared, nullptr);
  ASSERT_EQ(sqstd_createfile(v, shared, false), SQ_OK);
  SQObjectPtr s = at(-1);
  sq_settop(v, 0);
  EXPECT_EQ(call(s, "writestring", {std::string("one ")}), "4");
  EXPECT_EQ(call(s, "close"), "null");
  // Drops the test's reference and collects garbage, so the instance's release has run before the
  // handle is examined.
  s.Null();
  sq_collectgarbage(v);
  // fcntl answers -1 for a closed descriptor, so it tells whether the handle is open without
  // touching the stream.
  EXPECT_NE(fcntl(fileno(shared), F_GETFD), -1) << "a handle not owned outlives its instance";
  EXPECT_GT(fputs("two", shared), -1);
  EXPECT_EQ(fclose(shared), 0);
  EXPECT_EQ(read_file(dir.file("shared.txt")), "one two");

  // Owned through the constructor's second argument, whatever its value.
  FILE *owned = fopen(dir.file("owned.txt").c_str(), "w");
  // The descriptor number is read now because fileno on a FILE that has been closed is undefined.
  int fd = fileno(owned);
  // The 0 does not mean "not owned": passing a second argument at all hands the handle over, so
  // the test must not fclose it.
  auto inst = make("file", {SQObjectPtr(SQUserPointer(owned)), SQInteger(0)});
  ASSERT_TRUE(inst);
  inst.reset();
  EXPECT_EQ(fcntl(fd, F_GETFD), -1) << "an owned handle closes with its instance";

  sq_pushnull(v);
  EXPECT_EQ(sqstd_getfile(v, -1, &shared), SQ_ERROR);
  sq_settop(v, 0);
}

TEST_F(FileTest, CFileWrappers)
{
  EXPECT_EQ(sqstd_fopen(dir.file("ten.bin").c_str(), "rw"), nullptr);
  EXPECT_EQ(sqstd_fopen(dir.file("none.bin").c_str(), "r"), nullptr);
  FILE *f = sqstd_fopen(dir.file("ten.bin").c_str(), "r+b");
  ASSERT_NE(f, nullptr);
  char buf[4] = {};
  // The result counts items, not bytes: two items of 2 bytes fill the 4-byte buffer.
  EXPECT_EQ(sqstd_fread(buf, 2, 2, f), 2);
  EXPECT_EQ(std::string(buf, 4), "0123");
  EXPECT_EQ(sqstd_ftell(f), 4);
  // The refused seeks need no undoing, since the next accepted one counts from the end: -1 lands
  // on the '9', which Z replaces.
  for (SQInteger origin : {SQ_SEEK_CUR, SQ_SEEK_END, SQ_SEEK_SET})
    EXPECT_EQ(sqstd_fseek(f, SQInteger(1) << 31, origin), -1);
  EXPECT_EQ(sqstd_fseek(f, 0, 7), -1);
  EXPECT_EQ(sqstd_fseek(f, -1, SQ_SEEK_END), 0);
  EXPECT_EQ(sqstd_fwrite("Z", 1, 1, f), 1);
  // C requires a flush or a positioning call between a write and a read on an update stream. The
  // read then starts at the end, gives 0 items and sets the end flag.
  EXPECT_EQ(sqstd_fflush(f), 0);
  EXPECT_EQ(sqstd_fread(buf, 1, 1, f), 0);
  EXPECT_NE(sqstd_feof(f), 0);
  EXPECT_EQ(sqstd_fclose(f), 0);
  EXPECT_EQ(read_file(dir.file("ten.bin")), "012345678Z");
  // Native paths are not confined, and relative ones walk the base paths.
  FILE *rel = sqstd_fopen("ten.bin", "r");
  ASSERT_NE(rel, nullptr);
  EXPECT_EQ(sqstd_fclose(rel), 0);
  EXPECT_EQ(sqstd_fopen("b64://QUJD", "r"), nullptr);
}
} // namespace
