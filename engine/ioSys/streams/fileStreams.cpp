// File streams over the engine's file layer: buffered reads and writes with the file's name kept for messages.
#include <ioSys/tarsFileStreams.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Null and empty names both become nullptr, so getTargetName's fallback to "" covers both. The
// copy comes from string_allocator and must go back through free_name.
static char *copy_name(const char *name) { return name && *name ? str_dup(name, string_allocator) : nullptr; }

// Takes the pointer by reference and clears it, so a second call on the same field does nothing.
static void free_name(char *&name)
{
  if (name)
    string_allocator->free(name);
  name = nullptr;
}

// ---- output over a handle

LFileGeneralSaveCB::~LFileGeneralSaveCB() { free_name(targetName); }

void LFileGeneralSaveCB::setTargetName(const char *name)
{
  free_name(targetName);
  targetName = copy_name(name);
}

void LFileGeneralSaveCB::write(const void *ptr, int size)
{
  if (!fileHandle)
    throw SaveException("file not open", 0);
  // A short write counts as a failure, though part of the data may already have reached the file.
  if (file_write(fileHandle, ptr, size) != size)
    throw SaveException("write error", tell());
}

// A short count goes back to the caller instead of raising an exception; -1 also stands for no
// open file.
int LFileGeneralSaveCB::tryWrite(const void *ptr, int size)
{
  return fileHandle ? file_write(fileHandle, ptr, size) : -1;
}

int LFileGeneralSaveCB::tell()
{
  if (!fileHandle)
    throw SaveException("file not open", 0);
  int pos = file_tell(fileHandle);
  if (pos == -1)
    throw SaveException("tell returns error", 0);
  return pos;
}

void LFileGeneralSaveCB::seekTo(int pos)
{
  if (!fileHandle)
    throw SaveException("file not open", 0);
  if (file_seek_to(fileHandle, pos) == -1)
    throw SaveException("seek error", tell());
}

void LFileGeneralSaveCB::seekToEnd(int ofs)
{
  if (!fileHandle)
    throw SaveException("file not open", 0);
  if (file_seek_end(fileHandle, ofs) == -1)
    throw SaveException("seek error", tell());
}

const char *LFileGeneralSaveCB::getTargetName() { return targetName ? targetName : ""; }

void LFileGeneralSaveCB::flush()
{
  if (fileHandle)
    file_flush(fileHandle);
}

// ---- output that owns its file

FullFileSaveCB::FullFileSaveCB(const char *path, int flags)
{
  // A failed open does not throw here: fileHandle stays null and the first write reports "file not
  // open".
  fileHandle = path ? file_open(path, flags) : nullptr;
  setTargetName(path);
}

FullFileSaveCB::~FullFileSaveCB() { close(); }

bool FullFileSaveCB::open(const char *path, int flags)
{
  // The previous file is closed first, so the object can be reused, but it stays closed if the new
  // open fails.
  close();
  fileHandle = path ? file_open(path, flags) : nullptr;
  setTargetName(path);
  return fileHandle != nullptr;
}

void FullFileSaveCB::close()
{
  if (fileHandle)
    file_close(fileHandle);
  // Clearing the handle lets the destructor call close() again without harm. The target name is
  // kept for messages.
  fileHandle = nullptr;
}

// ---- output that replaces its target only on commit

// The mode a newly created file would get: 0666 less the process umask,
// read without changing it (umask() itself would race other threads).
static mode_t new_file_mode()
{
  // Used when the status file can't be opened or has no Umask line; it yields mode 0644.
  mode_t mask = 022;
  if (FILE *f = fopen("/proc/self/status", "re"))
  {
    char line[128];
    while (fgets(line, sizeof(line), f))
      if (strncmp(line, "Umask:", 6) == 0)
      {
        // The field is octal: a umask of 0027 gives 0666 & ~027 = 0640.
        mask = mode_t(strtoul(line + 6, nullptr, 8));
        break;
      }
    fclose(f);
  }
  return 0666 & ~mask;
}

// A rename survives a crash only once the folder entry is on disk, so commit() calls this after
// renaming.
static bool sync_folder_of(const char *path)
{
  const char *slash = strrchr(path, '/');
  char folder[4096];
  if (!slash)
    strcpy(folder, ".");
  else
  {
    // For "/a.dat" the only slash is the first character, and n = 1 keeps "/" instead of an empty
    // folder name. "/d/a.dat" gives n = 2, "/d".
    size_t n = slash == path ? 1 : size_t(slash - path);
    if (n >= sizeof(folder))
      return false;
    memcpy(folder, path, n);
    folder[n] = '\0';
  }
  int fd = ::open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0)
    return false;
  bool ok = fsync(fd) == 0;
  ::close(fd);
  return ok;
}

// Writes go to a temporary file beside the target, which keeps the later rename within one folder.
// The target stays untouched until commit(), and any failure here leaves fileHandle null.
CommitFileSaveCB::CommitFileSaveCB(const char *path)
{
  if (!path || !*path)
    return;
  setTargetName(path);
  size_t n = strlen(path);
  // The suffix ".tmpXXXXXX" takes 10 characters plus the terminator.
  tempName = static_cast<char *>(string_allocator->alloc(n + 11));
  memcpy(tempName, path, n);
  memcpy(tempName + n, ".tmpXXXXXX", 11);
  // What saves of this target killed before their rename left behind.
  const char *slash = strrchr(tempName, '/');
  const char *name = slash ? slash + 1 : tempName;
  // For "dir/a.dat" the prefix is "a.dat.tmp"; the 6 passed below matches the number of X
  // characters after it.
  std::string prefix(name, size_t(tempName + n + 4 - name));
  remove_stale_temp_files(path, prefix.c_str(), 6);
  FILE *fp = make_temp_file(tempName);
  if (!fp)
  {
    // With no temporary file made, dropping the name keeps abandon() from unlinking anything.
    free_name(tempName);
    return;
  }
  hold_temp_file(fileno(fp));
  // Keep the target's permissions; a new file gets the usual ones.
  struct stat st;
  // The mask keeps the permission bits and drops the file type: st_mode 0100640 becomes 0640.
  fchmod(fileno(fp), stat(path, &st) == 0 ? (st.st_mode & 07777) : new_file_mode());
  fileHandle = fp;
}

CommitFileSaveCB::~CommitFileSaveCB()
{
  // After a successful commit() both the handle and tempName are null, so this does nothing;
  // otherwise the unfinished output is discarded.
  abandon();
}

void CommitFileSaveCB::abandon()
{
  if (fileHandle)
    file_close(fileHandle);
  fileHandle = nullptr;
  if (tempName)
    unlink(tempName);
  free_name(tempName);
}

bool CommitFileSaveCB::commit()
{
  // A second commit() also ends here, since the first one clears both fields.
  if (!fileHandle || !tempName)
    return false;
  FILE *fp = static_cast<FILE *>(fileHandle);
  // Order matters: fflush hands stdio's buffer to the kernel, ferror catches earlier write
  // failures, and fsync puts the data on disk. All of it precedes the rename, so the target name
  // never points to data that was not flushed.
  bool ok = fflush(fp) == 0 && !ferror(fp) && fsync(fileno(fp)) == 0;
  // file_close stands first in the expression so that it runs even when ok is already false.
  ok = file_close(fileHandle) == 0 && ok;
  fileHandle = nullptr;
  if (ok && rename(tempName, targetName) == 0)
  {
    // Forgetting the name stops the destructor from unlinking it later.
    free_name(tempName);
    sync_folder_of(targetName);
    return true;
  }
  abandon();
  return false;
}

// ---- input over a handle

LFileGeneralLoadCB::~LFileGeneralLoadCB() { free_name(targetName); }

void LFileGeneralLoadCB::setTargetName(const char *name)
{
  free_name(targetName);
  targetName = copy_name(name);
}

void LFileGeneralLoadCB::read(void *ptr, int size)
{
  if (!fileHandle)
    throw LoadException("file not open", 0);
  if (file_read(fileHandle, ptr, size) != size)
    throw LoadException("read error", tell());
}

// With no open file this returns 0, which looks like end of data, whereas tryWrite returns -1.
int LFileGeneralLoadCB::tryRead(void *ptr, int size) { return fileHandle ? file_read(fileHandle, ptr, size) : 0; }

int LFileGeneralLoadCB::tell()
{
  if (!fileHandle)
    throw LoadException("file not open", 0);
  int pos = file_tell(fileHandle);
  if (pos == -1)
    throw LoadException("tell returns error", 0);
  return pos;
}

void LFileGeneralLoadCB::seekTo(int pos)
{
  if (!fileHandle)
    throw LoadException("file not open", 0);
  if (file_seek_to(fileHandle, pos) == -1)
    throw LoadException("seek error", tell());
}

void LFileGeneralLoadCB::seekRel(int ofs)
{
  if (!fileHandle)
    throw LoadException("file not open", 0);
  if (file_seek_rel(fileHandle, ofs) == -1)
    throw LoadException("seek error", tell());
}

const char *LFileGeneralLoadCB::getTargetName() { return targetName ? targetName : ""; }

VromfsDump *LFileGeneralLoadCB::getTargetVromfs() { return fileHandle ? file_get_vromfs_dump(fileHandle) : nullptr; }

// ---- input that owns its file

FullFileLoadCB::FullFileLoadCB(const char *path, int flags) { open(path, flags); }

FullFileLoadCB::~FullFileLoadCB() { close(); }

bool FullFileLoadCB::open(const char *path, int flags)
{
  close();
  setTargetName(path);
  // Stays -1 when the open fails, which tells it apart from an empty file.
  fileLength = -1;
  if (!path)
    return false;
  fileHandle = file_open(path, flags);
  if (fileHandle)
    fileLength = file_length(fileHandle);
  return fileHandle != nullptr;
}

void FullFileLoadCB::close()
{
  if (fileHandle)
    file_close(fileHandle);
  fileHandle = nullptr;
}

// Treats the whole file as one block although it has no length prefix, so the block calls work on
// it. In a 500-byte file read up to 120, getBlockRest() gives 380.
int FullFileLoadCB::beginFullFileBlock()
{
  int length = fileHandle ? file_length(fileHandle) : 0;
  blocks.push_back(Block{0, length});
  return length;
}

// Returns a view, not a copy. An empty span means that the file is closed or its data can't be had
// in memory.
tars::Span<const uint8_t> FullFileLoadCB::getTargetMemData()
{
  if (!fileHandle)
    return {};
  int size = 0;
  const void *data = file_get_mem_data(fileHandle, size);
  if (!data || size < 0)
    return {};
  return {static_cast<const uint8_t *>(data), size_t(size)};
}
