// kavd_unpack_file: a zip entry written over its target, comparing first and writing only what differs.
// Bytes are written only from the first one that differs, so an unchanged file is never touched.
#include <kav/kavFiles.h>
#include <kav/kavLog.h>
#include <kav/kavSync.h>
#include <kav/kavdFiles.h>

#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace
{

void log_unpacking(int64_t bytes, const KavPath &target, bool executable)
{
  kav_log_printf("Unpacking %lld bytes to %s, exe = %d", (long long)bytes, target.c_str(), executable ? 1 : 0);
}

// Writes the entry over the target, comparing first while the target's
// bytes still equal the entry's; the first difference switches to writing
// from that offset on.
class EntryWriter
{
public:
  EntryWriter(zip_file *e, const KavPath &r, const KavPath &t, int64_t s, bool x)
    : entry(e), root(r), target(t), size(s), executable(x)
  {}

  bool open();
  bool copy(KavEvent *stop);
  bool finish();
  bool wroteAnything() const { return wrote; }

private:
  bool startWriting(int64_t offset);

  zip_file *entry;
  const KavPath &root;
  const KavPath &target;
  int64_t size;
  bool executable;
  KavdBlockReader existing;
  KavdFile out;
  bool comparing = false;
  bool wrote = false;
};

bool EntryWriter::open()
{
  // A link in the target's place is never compared through (its target
  // would then get the entry's time and mode): it is written over, which
  // replaces the link with a file.
  struct stat st;
  const bool link = lstat(target.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
  const int64_t current = link ? -1 : kav_file_size(target);
  if (current == size)
  {
    comparing = existing.open(target, size, 0);
    return comparing || startWriting(0);
  }
  if (!out.open(root, target, true, 0))
    return false;
  wrote = true;
  if (current > size && (!out.truncate(size) || !out.seek(0)))
  {
    kav_log_printf("Couldn't truncate file %s to size %lld", target.c_str(), (long long)size);
    return false;
  }
  log_unpacking(size, target, executable);
  return true;
}

bool EntryWriter::startWriting(int64_t offset)
{
  existing.close();
  comparing = false;
  if (!out.open(root, target, true, offset))
    return false;
  wrote = true;
  return true;
}

bool EntryWriter::copy(KavEvent *stop)
{
  const size_t blockSize = size_t(std::min<int64_t>(size, KAVD_BLOCK_SIZE));
  std::vector<uint8_t> block(blockSize);
  std::vector<uint8_t> onDisk(comparing ? blockSize : 0);
  for (int64_t offset = 0; offset < size;)
  {
    if (kav_stop_requested(stop))
      return false;
    const size_t n = size_t(std::min<int64_t>(size - offset, int64_t(blockSize)));
    if (zip_fread(entry, block.data(), n) != zip_int64_t(n))
    {
      kav_log_printf("Couldn't unpack file %s", target.c_str());
      return false;
    }
    if (comparing)
    {
      const bool same = existing.read(onDisk.data(), offset, n) && memcmp(onDisk.data(), block.data(), n) == 0;
      if (kav_stop_requested(stop))
        return false;
      if (same)
      {
        offset += int64_t(n);
        continue;
      }
      if (!startWriting(offset))
        return false;
      log_unpacking(size - offset, target, executable);
    }
    if (kav_stop_requested(stop))
      return false;
    if (!out.write(block.data(), n))
    {
      kav_log_printf("Couldn't write file %s, error %d", target.c_str(), errno);
      return false;
    }
    offset += int64_t(n);
  }
  return true;
}

bool EntryWriter::finish()
{
  existing.close();
  if (!out.close())
  {
    kav_log_printf("Couldn't write file %s, error %d", target.c_str(), errno);
    return false;
  }
  return true;
}
} // namespace

bool kavd_unpack_file(zip_file *entry, const KavPath &gameFolder, const KavPath &target, int64_t size, int64_t time,
  bool executable, bool tolerant, KavEvent *stop)
{
  if (!entry || size < 0)
  {
    kav_log_printf("Couldn't unpack file %s", target.c_str());
    return false;
  }
  EntryWriter writer(entry, gameFolder, target, size, executable);
  if (!writer.open() || !writer.copy(stop) || !writer.finish())
    return false;
  if (executable && !kavd_make_executable(target))
    return false;
  if (time != 0)
    kavd_set_file_time(target, time, tolerant);
  else
    kav_log_printf("File %s time is 0, nothing to set", target.c_str());
  if (writer.wroteAnything())
    kav_log_printf("Unpacked %s", target.c_str());
  return true;
}
