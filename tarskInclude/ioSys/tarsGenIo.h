#pragma once
// The engine's two stream interfaces and what every stream shares.
//
// IGenSave writes bytes, IGenLoad reads them; files, memory buffers, chunk
// chains, compressors and the asynchronous writer implement them, and their
// users never know which kind they hold. IBaseSave and IBaseLoad add nested
// length-prefixed blocks: a little-endian 32-bit header (bits 0-29 payload
// length, bits 30-31 a flag value 0..3) followed by the payload.
//
// Streams report failure by throwing IGenSave::SaveException or
// IGenLoad::LoadException, the engine's only exceptions. An operation a
// stream cannot perform is a no-op returning 0, never a throw.
#include <generic/tarsSpan.h>
#include <generic/tarsVector.h>
#include <osApiWrappers/tarsFileIo.h>

#include <cstdint>

class VromfsDump;

// Root of the engine's exceptions; deliberately not a std::exception.
class TarskException
{
public:
  static constexpr int STACK_DEPTH = 32;

  // `message` must be a static text: it is neither copied nor freed.
  TarskException(int code, const char *message);
  virtual ~TarskException();

  int code;            // 1 save errors, 2 load errors
  const char *message; // static text
  // Return addresses at construction; fewer than 32 end with call_stack_end_mark().
  void *callStack[STACK_DEPTH];
};

class IGenSave
{
public:
  class SaveException : public TarskException
  {
  public:
    SaveException(const char *message, int file_offset);
    int fileOffset;
  };

  virtual ~IGenSave() = default;
  // Exactly `size` bytes or a SaveException.
  virtual void write(const void *ptr, int size) = 0;
  // What could be written (or -1); throws only where the stream cannot avoid it.
  virtual int tryWrite(const void *ptr, int size);
  virtual int tell() = 0;
  virtual void seekTo(int pos) = 0;
  // `ofs` is 0 or negative: relative to the end of the data.
  virtual void seekToEnd(int ofs = 0) = 0;
  virtual const char *getTargetName() = 0;
  virtual void beginBlock() = 0;
  virtual void endBlock(unsigned block_flags = 0) = 0;
  virtual int getBlockLevel() = 0;
  virtual void flush() = 0;
};

class IGenLoad
{
public:
  class LoadException : public TarskException
  {
  public:
    LoadException(const char *message, int file_offset);
    int fileOffset;
  };

  virtual ~IGenLoad() = default;
  // Stops reading and leaves an underlying source right after the data consumed.
  virtual bool finishReading() { return true; }
  // Exactly `size` bytes or a LoadException.
  virtual void read(void *ptr, int size) = 0;
  virtual int tryRead(void *ptr, int size) = 0;
  virtual int tell() = 0;
  virtual void seekTo(int pos) = 0;
  virtual void seekRel(int ofs) = 0;
  virtual const char *getTargetName() = 0;
  // -1 when unknown.
  virtual int64_t getTargetDataSize() { return -1; }
  // The pack image the data comes from, or null.
  virtual VromfsDump *getTargetVromfs() { return nullptr; }
  // The whole source when it lies in memory, else an empty span.
  virtual tars::Span<const uint8_t> getTargetMemData() { return {}; }
  // Opens a block: its payload length; its 2-bit flags through `out_flags`.
  virtual int beginBlock(unsigned *out_flags = nullptr) = 0;
  // Skips to the end of the innermost block and closes it.
  virtual void endBlock() = 0;
  virtual int getBlockLength() = 0;
  virtual int getBlockRest() = 0;
  virtual int getBlockLevel() = 0;
};

// Output with nested blocks; the block stack holds the position just after
// each open block's header.
class IBaseSave : public IGenSave
{
public:
  void beginBlock() override;
  void endBlock(unsigned block_flags = 0) override;
  int getBlockLevel() override { return int(blocks.size()); }

  // The largest payload a block header can describe.
  static constexpr int64_t MAX_BLOCK_LENGTH = (int64_t(1) << 30) - 1;

protected:
  tars::Vector<int32_t> blocks{scratch_allocator};
};

// Input with nested blocks.
class IBaseLoad : public IGenLoad
{
public:
  int beginBlock(unsigned *out_flags = nullptr) override;
  void endBlock() override;
  int getBlockLength() override;
  int getBlockRest() override;
  int getBlockLevel() override { return int(blocks.size()); }

protected:
  struct Block
  {
    int32_t start;  // position of the first payload byte
    int32_t length; // payload bytes
  };
  tars::Vector<Block> blocks{scratch_allocator};
};

// Copy helpers; each moves data through one 32 KB buffer in pieces of at
// most 32768 bytes.
void write_zeros(IGenSave &dest, int count);
// A short source throws from its read.
void copy_stream_to_stream(IGenLoad &source, IGenSave &dest, int count);
// Exactly `count` bytes reach `dest`: what the file cannot give is zeros.
void copy_file_to_stream(FileHandle fp, IGenSave &dest, int count);
void copy_file_to_stream(FileHandle fp, IGenSave &dest);
// SaveException "file not found" (offset 0) when the file does not open.
void copy_file_to_stream(const char *path, IGenSave &dest);
