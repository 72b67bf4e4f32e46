// TarskException, the stream exceptions and what every stream kind shares: tryWrite and the length-prefixed blocks.
// The exception keeps the call stack where it was raised, for the report.
#include <ioSys/tarsGenIo.h>

#include <debug/tarsCallStack.h>

#include <algorithm>
#include <cstring>

TarskException::TarskException(int code_, const char *message_) : code(code_), message(message_)
{
  // Skip this constructor's own frame.
  int n = get_call_stack(callStack, STACK_DEPTH, 1);
  // A failed capture is kept as an empty stack, with the end mark in the first slot.
  if (n < 0)
    n = 0;
  // A full stack gets no end mark, so readers must also stop at STACK_DEPTH.
  if (n < STACK_DEPTH)
    callStack[n] = call_stack_end_mark();
}

TarskException::~TarskException() = default;

IGenSave::SaveException::SaveException(const char *msg, int file_offset) :
  TarskException(1, msg), fileOffset(file_offset)
{}

IGenLoad::LoadException::LoadException(const char *msg, int file_offset) :
  TarskException(2, msg), fileOffset(file_offset)
{}

// This default either writes everything or lets write()'s exception through, so it never returns a
// short count.
int IGenSave::tryWrite(const void *ptr, int size)
{
  write(ptr, size);
  return size;
}

void IBaseSave::beginBlock()
{
  uint32_t placeholder = 0;
  write(&placeholder, sizeof(placeholder));
  // The saved position is just past the 4-byte placeholder, which endBlock() goes back to fill.
  // Blocks nest through this stack, and the stream must be able to seek.
  blocks.push_back(tell());
}

static void put_le32(uint8_t *out, uint32_t v)
{
  out[0] = uint8_t(v);
  out[1] = uint8_t(v >> 8);
  out[2] = uint8_t(v >> 16);
  out[3] = uint8_t(v >> 24);
}

static uint32_t get_le32(const uint8_t *in)
{
  return uint32_t(in[0]) | (uint32_t(in[1]) << 8) | (uint32_t(in[2]) << 16) | (uint32_t(in[3]) << 24);
}

void IBaseSave::endBlock(unsigned block_flags)
{
  if (blocks.empty())
    throw SaveException("block not begun", tell());
  int start = blocks.back();
  int end = tell();
  // A longer payload would spill into the flag bits and corrupt the stream.
  if (int64_t(end) - start > MAX_BLOCK_LENGTH)
    throw SaveException("block too large", end);
  uint8_t header[4];
  // The low 30 bits hold the length and the top two the flags. A block from 104 to 124 with flags
  // 1 gets 0x40000014, stored at offset 100 as 14 00 00 40.
  put_le32(header, uint32_t(end - start) | (uint32_t(block_flags) << 30));
  seekTo(start - 4);
  write(header, sizeof(header));
  // Back to the end, or the next write would overwrite the payload.
  seekTo(end);
  blocks.pop_back();
}

int IBaseLoad::beginBlock(unsigned *out_flags)
{
  uint8_t header[4];
  read(header, sizeof(header));
  uint32_t h = get_le32(header);
  // The reverse of endBlock()'s packing: 0x40000014 gives flags 1 and length 20.
  if (out_flags)
    *out_flags = h >> 30;
  int length = int(h & 0x3FFFFFFFu);
  blocks.push_back(Block{tell(), length});
  return length;
}

void IBaseLoad::endBlock()
{
  if (blocks.empty())
    throw LoadException("endBlock without beginBlock", tell());
  Block b = blocks.back();
  // Jumps to the block's end wherever reading stopped, so callers may leave a payload partly
  // unread.
  seekTo(b.start + b.length);
  blocks.pop_back();
}

int IBaseLoad::getBlockLength()
{
  if (blocks.empty())
    throw LoadException("block not begun", tell());
  return blocks.back().length;
}

int IBaseLoad::getBlockRest()
{
  if (blocks.empty())
    throw LoadException("block not begun", tell());
  const Block &b = blocks.back();
  // Goes negative if the caller has read past the block's end.
  return b.start + b.length - tell();
}

static constexpr int COPY_PIECE = 32768;

void write_zeros(IGenSave &dest, int count)
{
  static const uint8_t zeros[COPY_PIECE] = {};
  while (count > 0)
  {
    int n = std::min(count, COPY_PIECE);
    dest.write(zeros, n);
    count -= n;
  }
}

void copy_stream_to_stream(IGenLoad &source, IGenSave &dest, int count)
{
  uint8_t buf[COPY_PIECE];
  while (count > 0)
  {
    // A count of 70000 goes out as 32768, 32768 and 4464; zero or negative counts copy nothing.
    int n = std::min(count, COPY_PIECE);
    source.read(buf, n);
    dest.write(buf, n);
    count -= n;
  }
}

void copy_file_to_stream(FileHandle fp, IGenSave &dest, int count)
{
  uint8_t buf[COPY_PIECE];
  while (count > 0)
  {
    int n = std::min(count, COPY_PIECE);
    int got = file_read(fp, buf, n);
    if (got < 0)
      got = 0;
    // When the file ends early or a read fails, zeros fill the gap, so dest still receives exactly
    // count bytes and any length already announced for them holds.
    if (got < n)
      memset(buf + got, 0, size_t(n - got));
    dest.write(buf, n);
    count -= n;
  }
}

void copy_file_to_stream(FileHandle fp, IGenSave &dest) { copy_file_to_stream(fp, dest, file_length(fp)); }

void copy_file_to_stream(const char *path, IGenSave &dest)
{
  FileHandle fp = file_open(path, DF_READ);
  if (!fp)
    throw IGenSave::SaveException("file not found", 0);
  // Closes the file on every way out, including an exception from dest.write().
  struct Closer
  {
    FileHandle fp;
    ~Closer() { file_close(fp); }
  } closer{fp};
  copy_file_to_stream(fp, dest);
}
