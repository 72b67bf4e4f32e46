#pragma once
// Streams over a singly linked chain of memory chunks: the writer grows the
// chain without ever moving written data, and a reader can take the chain
// over (owning it) or just look at it while the writer keeps it.
#include <ioSys/tarsGenIo.h>

#include <cstdint>

// One allocation on engine_allocator: this header, then `size` data bytes.
struct MemoryChunk
{
  MemoryChunk *next;
  int64_t size;   // data bytes the chunk holds (what the allocator really gave)
  int64_t offset; // stream position of the first data byte
  int64_t used;   // bytes holding written data, from the chunk start

  uint8_t *data() { return reinterpret_cast<uint8_t *>(this + 1); }

  // A chunk of at least `size` data bytes, not linked, offset and used 0.
  static MemoryChunk *create(int64_t size);
  static void free_chain(MemoryChunk *head);
};

class MemorySaveCB : public IBaseSave
{
public:
  static constexpr int DEFAULT_MIN_CHUNK = 16384;
  static constexpr int DEFAULT_MAX_CHUNK = 8388608;

  MemorySaveCB() = default;
  explicit MemorySaveCB(int first_chunk_size);
  MemorySaveCB(MemoryChunk *chain, bool owns);
  ~MemorySaveCB() override;
  MemorySaveCB(const MemorySaveCB &) = delete;
  MemorySaveCB &operator=(const MemorySaveCB &) = delete;

  // Writes past the range maximum are cut silently.
  void write(const void *ptr, int size) override;
  int tell() override { return int(pos); }
  // Clamped to the range; seeking past the data grows the chain.
  void seekTo(int pos) override;
  void seekToEnd(int ofs = 0) override;
  const char *getTargetName() override { return "(mem)"; }
  void flush() override {}

  void setRange(int64_t min_pos, int64_t max_pos);
  void setChunkSizes(int min_size, int max_size);
  // Back to position 0 and the default limits; the chunks stay.
  void rewind();
  // Closes every open block, then hands out the chain; the stream must not
  // be written afterwards.
  MemoryChunk *takeChunks();
  void setChunks(MemoryChunk *chain, bool owns);
  void deleteChunks();

  MemoryChunk *getHead() const { return head; }
  int64_t getCapacity() const { return capacity; }
  // Bytes written: `used` summed up to the first unused chunk.
  int64_t getWrittenSize() const;

private:
  void adopt(MemoryChunk *chain, bool owns);
  void growTo(int64_t target);
  void locate(int64_t p);

  MemoryChunk *head = nullptr, *cur = nullptr;
  int64_t rangeMin = 0, rangeMax = INT64_MAX;
  int64_t pos = 0;
  int64_t capacity = 0;
  int minChunk = DEFAULT_MIN_CHUNK, maxChunk = DEFAULT_MAX_CHUNK;
  bool ownsChunks = false;
};

class MemoryLoadCB : public IBaseLoad
{
public:
  MemoryLoadCB() = default;
  MemoryLoadCB(MemoryChunk *chain, bool owns) { adopt(chain, owns); }
  ~MemoryLoadCB() override;
  MemoryLoadCB(const MemoryLoadCB &) = delete;
  MemoryLoadCB &operator=(const MemoryLoadCB &) = delete;

  // Never past the innermost open block; the rest of `ptr` is zero-filled.
  void read(void *ptr, int size) override;
  int tryRead(void *ptr, int size) override;
  int tell() override { return int(pos); }
  // Clamped to the data; never throws.
  void seekTo(int pos) override;
  // Clamped too, but a clamped target throws "seek error" (old position).
  void seekRel(int ofs) override;
  const char *getTargetName() override { return "(mem)"; }
  int64_t getTargetDataSize() override { return dataSize; }

  void rewind();
  void setChunks(MemoryChunk *chain, bool owns);
  MemoryChunk *takeChunks();
  void deleteChunks();

private:
  void adopt(MemoryChunk *chain, bool owns);
  void locate(int64_t p);

  MemoryChunk *head = nullptr, *cur = nullptr;
  int64_t pos = 0;
  int64_t dataSize = -1;
  bool ownsChunks = false;
};
