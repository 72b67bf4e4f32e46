#pragma once
// Streams over the engine's file layer. The LFile* classes wrap a handle the
// caller owns; the Full* classes open a path and own their handle. Names are
// copies on string_allocator. CommitFileSaveCB writes a stored file safely:
// a temporary file in the same folder that replaces the target only on commit.
#include <ioSys/tarsGenIo.h>

class LFileGeneralSaveCB : public IBaseSave
{
public:
  explicit LFileGeneralSaveCB(FileHandle h = nullptr) : fileHandle(h) {}
  ~LFileGeneralSaveCB() override;

  void write(const void *ptr, int size) override;
  int tryWrite(const void *ptr, int size) override;
  int tell() override;
  void seekTo(int pos) override;
  void seekToEnd(int ofs = 0) override;
  const char *getTargetName() override;
  void flush() override;

  FileHandle getFileHandle() const { return fileHandle; }

protected:
  void setTargetName(const char *name);

  FileHandle fileHandle = nullptr;
  char *targetName = nullptr;
};

class FullFileSaveCB : public LFileGeneralSaveCB
{
public:
  FullFileSaveCB() = default;
  // A failed open leaves no handle: the first write throws "file not open".
  explicit FullFileSaveCB(const char *path, int flags = DF_WRITE | DF_CREATE);
  ~FullFileSaveCB() override;
  FullFileSaveCB(const FullFileSaveCB &) = delete;
  FullFileSaveCB &operator=(const FullFileSaveCB &) = delete;

  // Closes a current file first; whether the new one opened.
  bool open(const char *path, int flags = DF_WRITE | DF_CREATE);
  void close();
};

// Writes into "<path>.tmpXXXXXX" beside the target; `commit` flushes, syncs
// and renames it over the target. Without a successful commit the target is
// left as it was and the temporary file is removed.
class CommitFileSaveCB : public LFileGeneralSaveCB
{
public:
  explicit CommitFileSaveCB(const char *path);
  ~CommitFileSaveCB() override;
  CommitFileSaveCB(const CommitFileSaveCB &) = delete;
  CommitFileSaveCB &operator=(const CommitFileSaveCB &) = delete;

  bool isOpen() const { return fileHandle != nullptr; }
  // True when the data is on disk under the target name. Ends the stream
  // either way.
  bool commit();
  // Drops everything written; the target stays as it was.
  void abandon();
  // The temporary file in use ("" when none).
  const char *getTempName() const { return tempName ? tempName : ""; }

private:
  char *tempName = nullptr;
};

// Writes a whole file through CommitFileSaveCB: `write(IGenSave &)` returns
// false (or throws SaveException) to give up, and the old file then stays.
template <typename Write>
bool save_file_committed(const char *path, Write &&write)
{
  if (!path || !*path)
    return false;
  CommitFileSaveCB cwr(path);
  if (!cwr.isOpen())
    return false;
  try
  {
    if (!write(static_cast<IGenSave &>(cwr)))
    {
      cwr.abandon();
      return false;
    }
  }
  catch (const IGenSave::SaveException &)
  {
    cwr.abandon();
    return false;
  }
  return cwr.commit();
}

class LFileGeneralLoadCB : public IBaseLoad
{
public:
  explicit LFileGeneralLoadCB(FileHandle h = nullptr) : fileHandle(h) {}
  ~LFileGeneralLoadCB() override;

  void read(void *ptr, int size) override;
  int tryRead(void *ptr, int size) override;
  int tell() override;
  void seekTo(int pos) override;
  void seekRel(int ofs) override;
  const char *getTargetName() override;
  VromfsDump *getTargetVromfs() override;

  FileHandle getFileHandle() const { return fileHandle; }

protected:
  void setTargetName(const char *name);

  FileHandle fileHandle = nullptr;
  char *targetName = nullptr;
};

class FullFileLoadCB : public LFileGeneralLoadCB
{
public:
  FullFileLoadCB() = default;
  explicit FullFileLoadCB(const char *path, int flags = DF_READ);
  ~FullFileLoadCB() override;
  FullFileLoadCB(const FullFileLoadCB &) = delete;
  FullFileLoadCB &operator=(const FullFileLoadCB &) = delete;
  int64_t getTargetDataSize() override { return fileLength; }
  tars::Span<const uint8_t> getTargetMemData() override;

  // Closes a current file first; keeps the path as the name even when the
  // open fails (length -1 then).
  bool open(const char *path, int flags = DF_READ);
  // The name and length stay.
  void close();
  // A block over the whole file (no header read), so that getBlockRest and
  // endBlock work on it; its length.
  int beginFullFileBlock();

private:
  int64_t fileLength = -1;
};
