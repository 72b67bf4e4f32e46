#pragma once
// zstd behind the engine: one-shot buffers (with or without prepared
// dictionaries), dictionary training, stream-to-stream copies and four
// streams. Standard zstd frames only; no header of our own.
//   ZstdSaveCB            compresses what is written into another output stream
//   ZstdDecompressSaveCB  decompresses what is written into another output stream
//   ZstdLoadFromMemCB     reads decompressed data from a compressed buffer
//   ZstdLoadCB            reads decompressed data from a compressed range of a stream
// Every context allocates through the engine: the scratch set on
// scratch_allocator, the thread set on the calling thread's scratch
// allocator; blocks of 512 KB and more try the allocator without failing,
// then whole pages.
#include <ioSys/tarsGenIo.h>

#include <zstd.h>

#include <cstddef>
#include <cstdint>

// The allocation hooks of both sets: `opaque` is the allocator, or null for
// the calling thread's scratch allocator.
void *zstd_alloc_hook(void *opaque, size_t size);
void zstd_free_hook(void *opaque, void *p);

// One-shot calls: the library's result (a size or an error code that
// ZSTD_isError recognises); failures are logged.
size_t zstd_compress(void *dst, size_t capacity, const void *src, size_t src_size, int level, int window_log = 0);
size_t zstd_decompress(void *dst, size_t capacity, const void *src, size_t src_size);
size_t zstd_compress_with_dict(ZSTD_CCtx *ctx, void *dst, size_t capacity, const void *src, size_t src_size,
  const ZSTD_CDict *dict);
size_t zstd_decompress_with_dict(ZSTD_DCtx *ctx, void *dst, size_t capacity, const void *src, size_t src_size,
  const ZSTD_DDict *dict);
size_t zstd_compress_bound(size_t src_size);

ZSTD_CCtx *zstd_create_cctx();
void zstd_destroy_cctx(ZSTD_CCtx *ctx);
ZSTD_DCtx *zstd_create_dctx(bool thread_scratch);
void zstd_destroy_dctx(ZSTD_DCtx *ctx);
// Null for an empty dictionary. By reference: the caller keeps the bytes alive.
ZSTD_CDict *zstd_create_cdict(const void *dict, size_t size, int level, bool by_reference = false);
void zstd_destroy_cdict(ZSTD_CDict *dict);
ZSTD_DDict *zstd_create_ddict(const void *dict, size_t size, bool by_reference = false);
void zstd_destroy_ddict(ZSTD_DDict *dict);
// Trains a dictionary from `sample_count` samples laid out back to back
// (`sample_sizes` each). The dictionary size, 0 when training failed.
// `samples_total` and `reserved` are accepted for callers that pass them.
size_t zstd_train_dict(void *dict_buf, size_t capacity, int level, const void *samples, size_t samples_total,
  int reserved, const size_t *sample_sizes, unsigned sample_count);

// Reads `size` bytes of `src` (throws when short) and writes them compressed:
// the compressed size, or the library error as a negative value (nothing written).
int zstd_compress_data(IGenSave &dest, IGenLoad &src, int size, int level, int window_log = 0);
// Streaming; a negative size means "until the source runs dry". The bytes
// written, or a negative value on failure.
int64_t zstd_stream_compress_data(IGenSave &dest, IGenLoad &src, int64_t size, int level, int window_log = 0);
int64_t zstd_stream_compress_data_with_dict(IGenSave &dest, IGenLoad &src, int64_t size, int level,
  const ZSTD_CDict *dict, int window_log = 0);
// One frame of `compressed_size` bytes (0 is refused); the source is left
// right after the frame. The bytes written or -1.
int64_t zstd_stream_decompress_data(IGenSave &dest, IGenLoad &src, int64_t compressed_size);
int64_t zstd_stream_decompress_data_with_dict(IGenSave &dest, IGenLoad &src, int64_t compressed_size,
  const ZSTD_DDict *dict);
// One frame of unknown compressed size.
int64_t zstd_stream_decompress_frame(IGenSave &dest, IGenLoad &src);

class ZstdSaveCB : public IGenSave
{
public:
  static constexpr int IN_AREA_SIZE = 32768;

  ZstdSaveCB(IGenSave &dest, int level);
  // Does not finish the frame.
  ~ZstdSaveCB() override;
  ZstdSaveCB(const ZstdSaveCB &) = delete;
  ZstdSaveCB &operator=(const ZstdSaveCB &) = delete;

  // Small writes collect into 32 KB pieces first.
  void write(const void *ptr, int size) override;
  int tell() override { return 0; }
  void seekTo(int) override {}
  void seekToEnd(int = 0) override {}
  const char *getTargetName() override { return dest ? dest->getTargetName() : nullptr; }
  void beginBlock() override {}
  void endBlock(unsigned = 0) override {}
  int getBlockLevel() override { return 0; }
  // Pushes out what the library holds; bytes still collecting stay.
  void flush() override;
  // Completes the frame; call once after the last write.
  void finish();

  int getInputFill() const { return inFill; }

private:
  void compress(const void *data, int size);
  void writeOut();

  IGenSave *dest;
  ZSTD_CStream *stream;
  int inFill = 0;
  int outFill = 0;
  int outAreaSize;
  uint8_t *buffer; // input area, then output area
};

class ZstdDecompressSaveCB : public IGenSave
{
public:
  static constexpr int OUT_BUF_SIZE = 16384;

  // With `multi_frame` further frames are accepted after one ends;
  // otherwise bytes after the first frame are ignored.
  explicit ZstdDecompressSaveCB(IGenSave &dest, const ZSTD_DDict *dict = nullptr, bool thread_scratch = false,
    bool multi_frame = false);
  ~ZstdDecompressSaveCB() override;
  ZstdDecompressSaveCB(const ZstdDecompressSaveCB &) = delete;
  ZstdDecompressSaveCB &operator=(const ZstdDecompressSaveCB &) = delete;

  // Never throws for bad data: errors are logged and set the failed state.
  void write(const void *ptr, int size) override;
  int tell() override { return 0; }
  void seekTo(int) override {}
  void seekToEnd(int = 0) override {}
  const char *getTargetName() override { return dest ? dest->getTargetName() : nullptr; }
  void beginBlock() override {}
  void endBlock(unsigned = 0) override {}
  int getBlockLevel() override { return 0; }
  void flush() override;
  // True when the data ended on a complete frame and nothing failed.
  bool finish();

  bool isFailed() const { return failed; }

private:
  bool decodeStep(ZSTD_inBuffer &in);

  IGenSave *dest;
  ZSTD_DStream *stream;
  int consumed = 0;
  int produced = 0;
  bool frameDone = true;
  bool finished = false;
  bool failed = false;
  bool multiFrame;
  uint8_t outBuf[OUT_BUF_SIZE];
};

class ZstdLoadFromMemCB : public IGenLoad
{
public:
  ZstdLoadFromMemCB() = default;
  ZstdLoadFromMemCB(const void *data, int size, const ZSTD_DDict *dict = nullptr, bool thread_scratch = false)
  {
    initDecoder(data, size, dict, thread_scratch);
  }
  ~ZstdLoadFromMemCB() override;
  ZstdLoadFromMemCB(const ZstdLoadFromMemCB &) = delete;
  ZstdLoadFromMemCB &operator=(const ZstdLoadFromMemCB &) = delete;

  bool initDecoder(const void *data, int size, const ZSTD_DDict *dict = nullptr, bool thread_scratch = false);
  void reset();
  // Decoding errors are logged and end the data unless fatal errors are on.
  void setFatalErrors(bool on) { softErrors = !on; }

  // Decodes what the reader left of the frame: true when the frame ended
  // whole (its checksum checked when it has one); a frame that is cut or
  // damaged is logged ("Zstd frame ended short") and answers false.
  bool frameComplete();
  bool finishReading() override { return frameComplete(); }
  // Throws "Zstd read error" (offset -1) when short, after freeing the decoder.
  void read(void *ptr, int size) override;
  // One decode step: the bytes it produced.
  int tryRead(void *ptr, int size) override;
  int tell() override { return 0; }
  void seekTo(int) override {}
  void seekRel(int ofs) override;
  const char *getTargetName() override { return nullptr; }
  int beginBlock(unsigned * = nullptr) override { return 0; }
  void endBlock() override {}
  int getBlockLength() override { return 0; }
  int getBlockRest() override { return 0; }
  int getBlockLevel() override { return 0; }
  // More compressed input: false when there is none.
  virtual bool refillInput() { return false; }

protected:
  bool createStream(const ZSTD_DDict *dict, bool thread_scratch);
  int decodeStep(void *dst, int n);

  bool softErrors = true;
  ZSTD_DStream *stream = nullptr;
  const uint8_t *inPtr = nullptr;
  int inSize = 0;
  int inPos = 0;
  bool frameEnded = false;
  bool frameWhole = false; // the decoder reached the frame's end cleanly
};

class ZstdLoadCB : public ZstdLoadFromMemCB
{
public:
  static constexpr int IN_BUF_SIZE = 32768;
  // A compressed size above this means "up to the end of the frame".
  static constexpr int UNKNOWN_SIZE_LIMIT = 0x70000000;

  ZstdLoadCB() = default;
  ZstdLoadCB(IGenLoad &src, int compressed_size, const ZSTD_DDict *dict = nullptr, bool thread_scratch = false)
  {
    initDecoder(src, compressed_size, dict, thread_scratch);
  }
  // Frees the decoder; the source is not repositioned.
  ~ZstdLoadCB() override;

  bool initDecoder(IGenLoad &src, int compressed_size, const ZSTD_DDict *dict = nullptr, bool thread_scratch = false);
  // Repositions the source after the consumed data when everything was
  // consumed, then unbinds it.
  void stopIO();

  // As the base's, then repositions the source after the data.
  bool finishReading() override;
  const char *getTargetName() override { return source ? source->getTargetName() : nullptr; }
  bool refillInput() override;

private:
  int remaining = 0;
  IGenLoad *source = nullptr;
  uint8_t inBuf[IN_BUF_SIZE];
};
