// zstd streams and buffers, compressing and decompressing.
// The library's memory goes through our allocator with a header in front of each block, so sizes are known on free.
#define ZSTD_STATIC_LINKING_ONLY
#define ZDICT_STATIC_LINKING_ONLY
#include <ioSys/tarsZstdIo.h>

#include "decodeErrors.h"

#include <memory/tarsFrameAlloc.h>
#include <memory/tarsPhysAlloc.h>

#include <zdict.h>
#include <zstd.h>
#include <zstd_errors.h>

#include <algorithm>
#include <cstring>

// ---- memory

namespace
{
// In front of every block handed to the library.
struct alignas(16) BlockHeader
{
  IMemAlloc *alloc; // null: whole pages from phys_alloc
  uint64_t reserved;
};
// The library gets the address just behind the header, so a 16-byte header keeps whatever 16-byte
// alignment the underlying block has.
static_assert(sizeof(BlockHeader) == 16);

// Compared with the size including the header: a request for 524272 bytes makes 524288 and takes
// the large path, one byte less does not.
constexpr size_t LARGE_BLOCK = 524288;

ZSTD_customMem scratch_mem() { return ZSTD_customMem{zstd_alloc_hook, zstd_free_hook, scratch_allocator}; }
// The null opaque makes zstd_alloc_hook look up the calling thread's scratch allocator on each
// allocation.
ZSTD_customMem thread_mem() { return ZSTD_customMem{zstd_alloc_hook, zstd_free_hook, nullptr}; }
ZSTD_customMem mem_set(bool thread_scratch) { return thread_scratch ? thread_mem() : scratch_mem(); }

// The library returns errors as small negative numbers cast to size_t, so the low 32 bits are
// enough to tell them apart: error 10 prints as FFFFFFF6.
uint32_t code32(size_t r) { return uint32_t(r); }

// Every frame we write carries the content checksum, so a damaged copy fails
// to decode instead of giving wrong bytes; frames without one still read.
void ask_for_checksum(ZSTD_CCtx *ctx) { ZSTD_CCtx_setParameter(ctx, ZSTD_c_checksumFlag, 1); }

void log_library_error(const char *fn, size_t r, size_t src_size)
{
  logerr("%s err=%08X %s srcSz=%d", fn, code32(r), ZSTD_getErrorName(r), int64_t(src_size));
}

// Only logs; the result is passed on unchanged, so callers still have to test it with
// ZSTD_isError.
size_t checked(const char *fn, size_t r, size_t src_size)
{
  if (ZSTD_isError(r))
    log_library_error(fn, r, src_size);
  return r;
}

// Logs at the failing line and throws the stream's exception.
[[noreturn]] void throw_save_error(const char *file, int line, size_t r, const char *what)
{
  debug_log_set_context(file, line);
  logerr("err=%08X %s", code32(r), ZSTD_getErrorName(r));
  throw IGenSave::SaveException(what, int(r));
}
// A macro, so that file and line are those of the failing call and not of the helper.
#define ZSTD_SAVE_ERROR(r, what) throw_save_error(__FILE__, __LINE__, r, what)
} // namespace

void *zstd_alloc_hook(void *opaque, size_t size)
{
  IMemAlloc *alloc = opaque ? static_cast<IMemAlloc *>(opaque) : *thread_scratch_allocator();
  size_t total = size + sizeof(BlockHeader);
  BlockHeader *h = nullptr;
  if (total < LARGE_BLOCK)
    h = static_cast<BlockHeader *>(alloc->alloc(total));
  else
  {
    // Window buffers and the like stay out of the general heap when it is tight.
    h = static_cast<BlockHeader *>(alloc->tryAlloc(total));
    if (!h)
    {
      // Tried only after the allocator has refused the block. Whole pages are the second choice,
      // and the allocator's plain alloc() is the last.
      h = static_cast<BlockHeader *>(phys_alloc(total, 0, PHYS_READ | PHYS_WRITE, 0));
      if (h)
      {
        // zstd_free_hook reads this null as the sign to give the block back to phys_release.
        h->alloc = nullptr;
        return h + 1;
      }
      h = static_cast<BlockHeader *>(alloc->alloc(total));
    }
  }
  h->alloc = alloc;
  return h + 1;
}

void zstd_free_hook(void *, void *p)
{
  if (!p)
    return;
  // The header, not the opaque argument, says where the block came from, so blocks from either
  // memory set are freed the same way.
  BlockHeader *h = static_cast<BlockHeader *>(p) - 1;
  if (h->alloc)
    h->alloc->free(h);
  else
    phys_release(h);
}

// ---- one-shot and dictionaries

size_t zstd_compress(void *dst, size_t capacity, const void *src, size_t src_size, int level, int window_log)
{
  ZSTD_CCtx *ctx = ZSTD_createCCtx_advanced(scratch_mem());
  ZSTD_CCtx_setParameter(ctx, ZSTD_c_compressionLevel, level);
  ask_for_checksum(ctx);
  // Zero keeps the window that belongs to the level. A value the library rejects skips the
  // compression, and its error becomes the result.
  size_t r = window_log ? ZSTD_CCtx_setParameter(ctx, ZSTD_c_windowLog, window_log) : 0;
  if (!ZSTD_isError(r))
    r = ZSTD_compress2(ctx, dst, capacity, src, src_size);
  ZSTD_freeCCtx(ctx);
  return checked("zstd_compress", r, src_size);
}

size_t zstd_decompress(void *dst, size_t capacity, const void *src, size_t src_size)
{
  return checked("zstd_decompress", ZSTD_decompress(dst, capacity, src, src_size), src_size);
}

size_t zstd_compress_with_dict(ZSTD_CCtx *ctx, void *dst, size_t capacity, const void *src, size_t src_size,
  const ZSTD_CDict *dict)
{
  // The level and the other compression parameters come from the dictionary, which overrides those
  // set in the context. The checksum flag set next stays on in the caller's context.
  ZSTD_CCtx_refCDict(ctx, dict);
  ask_for_checksum(ctx);
  size_t r = ZSTD_compress2(ctx, dst, capacity, src, src_size);
  ZSTD_CCtx_refCDict(ctx, nullptr); // the caller's context keeps no reference
  return checked("zstd_compress_with_dict", r, src_size);
}

size_t zstd_decompress_with_dict(ZSTD_DCtx *ctx, void *dst, size_t capacity, const void *src, size_t src_size,
  const ZSTD_DDict *dict)
{
  return checked("zstd_decompress_with_dict", ZSTD_decompress_usingDDict(ctx, dst, capacity, src, src_size, dict),
    src_size);
}

// With a destination of at least this capacity, compression cannot fail for lack of room.
size_t zstd_compress_bound(size_t src_size) { return ZSTD_compressBound(src_size); }

ZSTD_CCtx *zstd_create_cctx() { return ZSTD_createCCtx_advanced(scratch_mem()); }
void zstd_destroy_cctx(ZSTD_CCtx *ctx) { ZSTD_freeCCtx(ctx); }
ZSTD_DCtx *zstd_create_dctx(bool thread_scratch) { return ZSTD_createDCtx_advanced(mem_set(thread_scratch)); }
void zstd_destroy_dctx(ZSTD_DCtx *ctx) { ZSTD_freeDCtx(ctx); }

// With by_reference the dictionary bytes are not copied and must outlive the returned object. An
// empty dictionary gives null, which the stream functions take as no dictionary.
ZSTD_CDict *zstd_create_cdict(const void *dict, size_t size, int level, bool by_reference)
{
  if (!size)
    return nullptr;
  // The 0 says that the source size is unknown, so the parameters are picked from the level and
  // the dictionary size.
  ZSTD_compressionParameters cp = ZSTD_getCParams(level, 0, size);
  return ZSTD_createCDict_advanced(dict, size, by_reference ? ZSTD_dlm_byRef : ZSTD_dlm_byCopy, ZSTD_dct_auto, cp,
    scratch_mem());
}
void zstd_destroy_cdict(ZSTD_CDict *dict) { ZSTD_freeCDict(dict); }

ZSTD_DDict *zstd_create_ddict(const void *dict, size_t size, bool by_reference)
{
  if (!size)
    return nullptr;
  return ZSTD_createDDict_advanced(dict, size, by_reference ? ZSTD_dlm_byRef : ZSTD_dlm_byCopy, ZSTD_dct_auto,
    scratch_mem());
}
void zstd_destroy_ddict(ZSTD_DDict *dict) { ZSTD_freeDDict(dict); }

// The samples lie back to back in one buffer, and sample_sizes gives the length of each. The two
// unnamed parameters are ignored. Failure returns 0 here, not a library error code.
size_t zstd_train_dict(void *dict_buf, size_t capacity, int level, const void *samples, size_t, int,
  const size_t *sample_sizes, unsigned sample_count)
{
  ZDICT_fastCover_params_t params;
  // Fields left at zero select the library's defaults.
  memset(&params, 0, sizeof(params));
  params.k = 1058;
  params.d = 8;
  params.steps = 40;
  params.zParams.compressionLevel = level;
  size_t r = ZDICT_optimizeTrainFromBuffer_fastCover(dict_buf, capacity, samples, sample_sizes, sample_count, &params);
  return ZDICT_isError(r) ? 0 : r;
}

// ---- stream copies

namespace
{
// One scratch block holding both areas of a copy.
struct ScratchBuffer
{
  uint8_t *p;
  // An empty area still asks for one byte, so the allocator never gets a request for zero. The
  // destructor frees the block on every way out, including an exception from a source or
  // destination.
  explicit ScratchBuffer(size_t n) : p(static_cast<uint8_t *>(scratch_allocator->alloc(n ? n : 1))) {}
  ~ScratchBuffer() { scratch_allocator->free(p); }
};

// Turns a failed read into 0 bytes, so the copy loops see an error and the end of the source
// alike, as a short read.
int fill(IGenLoad &src, uint8_t *buf, int want)
{
  int got = want > 0 ? src.tryRead(buf, want) : 0;
  return got > 0 ? got : 0;
}
} // namespace

// Holds the whole input and the whole result in memory at once. On an error nothing is written to
// dest, and the library's code comes back as a negative int.
int zstd_compress_data(IGenSave &dest, IGenLoad &src, int size, int level, int window_log)
{
  if (size < 0)
    size = 0;
  size_t bound = zstd_compress_bound(size_t(size));
  ScratchBuffer plain{size_t(size)}, packed{bound};
  src.read(plain.p, size);
  size_t r = zstd_compress(packed.p, bound, plain.p, size_t(size), level, window_log);
  if (ZSTD_isError(r))
    return int(r);
  dest.write(packed.p, int(r));
  return int(r);
}

// Copies through one block split into an output and an input area. A negative size means reading
// until the source delivers less than asked. Errors return a negative value, by which time part of
// the frame may already be in dest.
static int64_t stream_compress(IGenSave &dest, IGenLoad &src, int64_t size, int level, const ZSTD_CDict *dict,
  int window_log)
{
  ZSTD_CStream *cs = ZSTD_createCStream_advanced(scratch_mem());
  ZSTD_CCtx_setParameter(cs, ZSTD_c_compressionLevel, level);
  ask_for_checksum(cs);
  // The size is a promise to the library: if the source runs short after giving some bytes,
  // ZSTD_endStream fails and the result is -1.
  ZSTD_CCtx_setPledgedSrcSize(cs, size < 0 ? ZSTD_CONTENTSIZE_UNKNOWN : uint64_t(size));
  if (window_log)
    ZSTD_CCtx_setParameter(cs, ZSTD_c_windowLog, window_log);
  if (dict)
    ZSTD_CCtx_refCDict(cs, dict);

  const size_t out_cap = ZSTD_CStreamOutSize();
  // A known small size needs only an input area of that size. With size 0 the loop reads nothing,
  // and ZSTD_endStream alone writes an empty frame.
  const size_t in_cap = size < 0 ? out_cap : std::min<size_t>(size_t(size), out_cap);
  ScratchBuffer buf{out_cap + in_cap};
  uint8_t *out_area = buf.p, *in_area = buf.p + out_cap;
  ZSTD_outBuffer out = {out_area, out_cap, 0};
  int64_t written = 0;
  int64_t left = size;
  auto flush_out = [&] {
    if (out.pos)
      dest.write(out_area, int(out.pos));
    written += int64_t(out.pos);
    out.pos = 0;
  };
  for (;;)
  {
    int want = int(size < 0 ? in_cap : std::min<int64_t>(left, int64_t(in_cap)));
    int got = fill(src, in_area, want);
    bool exhausted = got < want;
    if (size >= 0)
    {
      left -= got;
      exhausted = exhausted || left <= 0;
    }
    ZSTD_inBuffer in = {in_area, size_t(got), 0};
    while (in.pos < in.size)
    {
      size_t r = ZSTD_compressStream(cs, &out, &in);
      if (ZSTD_isError(r))
      {
        ZSTD_freeCStream(cs);
        return int(r);
      }
      // Output is passed on only when the area is full; what remains stays in out and leaves in
      // the ending loop.
      if (out.pos == out.size)
        flush_out();
    }
    if (exhausted)
      break;
  }
  for (;;)
  {
    size_t r = ZSTD_endStream(cs, &out);
    if (ZSTD_isError(r))
    {
      logerr("err=%08X %s", code32(r), ZSTD_getErrorName(r));
      ZSTD_freeCStream(cs);
      return -1;
    }
    flush_out();
    // ZSTD_endStream returns how many bytes it still holds, so the frame is complete only at 0.
    // Stopping sooner would cut off its tail.
    if (r == 0)
      break;
  }
  ZSTD_freeCStream(cs);
  return written;
}

int64_t zstd_stream_compress_data(IGenSave &dest, IGenLoad &src, int64_t size, int level, int window_log)
{
  return stream_compress(dest, src, size, level, nullptr, window_log);
}

int64_t zstd_stream_compress_data_with_dict(IGenSave &dest, IGenLoad &src, int64_t size, int level,
  const ZSTD_CDict *dict, int window_log)
{
  return stream_compress(dest, src, size, level, dict, window_log);
}

// compressed_size 0: one frame of unknown size.
static int64_t stream_decompress(IGenSave &dest, IGenLoad &src, int64_t compressed_size, const ZSTD_DDict *dict)
{
  constexpr int64_t IN_AREA = 65536;
  ZSTD_DStream *ds = ZSTD_createDStream_advanced(thread_mem());
  ZSTD_initDStream(ds);
  if (dict)
    ZSTD_DCtx_refDDict(ds, dict);
  const size_t out_cap = ZSTD_DStreamOutSize();
  // Keeps the input area no larger than a known small range; longer or unknown ranges are read in
  // pieces of 65536.
  const int64_t in_cap = compressed_size >= 1 && compressed_size <= IN_AREA ? compressed_size : IN_AREA;
  ScratchBuffer buf{out_cap + size_t(in_cap)};
  uint8_t *out_area = buf.p, *in_area = buf.p + out_cap;

  int64_t remaining = compressed_size > 0 ? compressed_size : 0;
  bool more = true; // the source may hold further input
  // For a range of 100000 the first call takes 65536 and the second 34464, which clears more.
  // Further calls then hand the decoder empty input without touching the source.
  auto refill = [&](ZSTD_inBuffer &in) {
    int want = int(compressed_size > 0 ? std::min(remaining, in_cap) : in_cap);
    int got = more && want > 0 ? fill(src, in_area, want) : 0;
    remaining -= got;
    if (got < want || (compressed_size > 0 && remaining <= 0))
      more = false;
    in = {in_area, size_t(got), 0};
  };
  ZSTD_inBuffer in;
  refill(in);
  ZSTD_outBuffer out = {out_area, out_cap, 0};
  int64_t written = 0;
  auto fail = [&](size_t r) {
    logerr("err=%08X %s", code32(r), ZSTD_getErrorName(r));
    ZSTD_freeDStream(ds);
    return int64_t(-1);
  };
  for (;;)
  {
    size_t in_before = in.pos, out_before = out.pos;
    size_t r = ZSTD_decompressStream(ds, &out, &in);
    if (ZSTD_isError(r))
      return fail(r);
    // Zero means that a frame is fully decoded and its output handed over, so decoding stops after
    // one frame even if input is left.
    if (r == 0)
      break;
    if (out.pos == out.size)
    {
      dest.write(out_area, int(out.pos));
      written += int64_t(out.pos);
      out.pos = 0;
    }
    if (in.pos == in.size)
    {
      bool had_more = more;
      refill(in);
      // Input ran out inside the frame and the decoder can do no more.
      if (!had_more && in.size == 0 && in_before == in.pos && out_before == out.pos && out.pos != out.size)
        return fail(size_t(-ZSTD_error_srcSize_wrong));
    }
  }
  // Gives back what was read past the frame: if it ends at 50000 of 65536 bytes, the seek is
  // -15536 and the source stands right behind the frame.
  if (in.pos < in.size)
    src.seekRel(-int(in.size - in.pos));
  if (out.pos)
    dest.write(out_area, int(out.pos));
  written += int64_t(out.pos);
  ZSTD_freeDStream(ds);
  return written;
}

int64_t zstd_stream_decompress_data(IGenSave &dest, IGenLoad &src, int64_t compressed_size)
{
  // Has to be refused here, because stream_decompress would take 0 as a frame of unknown size and
  // read past the caller's range.
  if (compressed_size == 0)
  {
    logerr("compressed size can not be zero, that's an error");
    return -1;
  }
  return stream_decompress(dest, src, compressed_size, nullptr);
}

int64_t zstd_stream_decompress_data_with_dict(IGenSave &dest, IGenLoad &src, int64_t compressed_size,
  const ZSTD_DDict *dict)
{
  return stream_decompress(dest, src, compressed_size, dict);
}

int64_t zstd_stream_decompress_frame(IGenSave &dest, IGenLoad &src) { return stream_decompress(dest, src, 0, nullptr); }

// ---- ZstdSaveCB

ZstdSaveCB::ZstdSaveCB(IGenSave &dest_, int level) : dest(&dest_)
{
  stream = ZSTD_createCStream_advanced(scratch_mem());
  ZSTD_initCStream(stream, level); // content size unknown
  ask_for_checksum(stream);
  outAreaSize = int(ZSTD_CStreamOutSize());
  // One block with two areas: small writes gather in the first IN_AREA_SIZE bytes, and compressed
  // output collects behind them.
  buffer = static_cast<uint8_t *>(scratch_allocator->alloc(size_t(IN_AREA_SIZE + outAreaSize)));
}

ZstdSaveCB::~ZstdSaveCB()
{
  // Nothing is written here. Without an earlier finish(), gathered input and the end of the frame
  // do not reach dest.
  ZSTD_freeCStream(stream);
  scratch_allocator->free(buffer);
}

void ZstdSaveCB::writeOut()
{
  if (outFill > 0)
    dest->write(buffer + IN_AREA_SIZE, outFill);
  outFill = 0;
}

// Returns only when the library has taken all the input, so the caller may reuse that memory at
// once. Output that does not fill its area stays there, counted by outFill, and the next call
// appends to it.
void ZstdSaveCB::compress(const void *data, int size)
{
  ZSTD_inBuffer in = {data, size_t(size), 0};
  ZSTD_outBuffer out = {buffer + IN_AREA_SIZE, size_t(outAreaSize), size_t(outFill)};
  for (;;)
  {
    size_t r = ZSTD_compressStream(stream, &out, &in);
    outFill = int(out.pos);
    if (ZSTD_isError(r))
      ZSTD_SAVE_ERROR(r, "ZSTD_compressStream error");
    if (in.pos == in.size)
      break;
    writeOut();
    out.pos = 0;
  }
}

void ZstdSaveCB::write(const void *ptr, int size)
{
  if (size <= 0)
    return;
  const uint8_t *p = static_cast<const uint8_t *>(ptr);
  if (inFill + size <= IN_AREA_SIZE)
  {
    memcpy(buffer + inFill, p, size_t(size));
    inFill += size;
    if (inFill == IN_AREA_SIZE)
    {
      compress(buffer, inFill);
      inFill = 0;
    }
  }
  else if (size > IN_AREA_SIZE)
  {
    // Gathered bytes are older than the new ones and must be compressed first to keep the order.
    // The large block then goes in directly, without a copy.
    if (inFill)
      compress(buffer, inFill);
    inFill = 0;
    compress(p, size);
  }
  else
  {
    // If the area held 100 bytes with 80 filled, a write of 30 would put 20 in front, compress the
    // full 100 and keep the last 10 at the start.
    int top = IN_AREA_SIZE - inFill;
    memcpy(buffer + inFill, p, size_t(top));
    compress(buffer, IN_AREA_SIZE);
    inFill = size - top;
    memcpy(buffer, p + top, size_t(inFill));
  }
}

void ZstdSaveCB::flush()
{
  for (;;)
  {
    ZSTD_outBuffer out = {buffer + IN_AREA_SIZE, size_t(outAreaSize), size_t(outFill)};
    size_t r = ZSTD_flushStream(stream, &out);
    outFill = int(out.pos);
    if (ZSTD_isError(r))
      ZSTD_SAVE_ERROR(r, "flushStream error");
    writeOut();
    if (r == 0)
      break;
  }
  dest->flush();
}

// Compresses what is still gathered, then repeats ZSTD_endStream until it returns 0, emptying the
// output area after each pass. This writes the end of the frame with its checksum.
void ZstdSaveCB::finish()
{
  if (inFill)
    compress(buffer, inFill);
  inFill = 0;
  for (;;)
  {
    ZSTD_outBuffer out = {buffer + IN_AREA_SIZE, size_t(outAreaSize), size_t(outFill)};
    size_t r = ZSTD_endStream(stream, &out);
    outFill = int(out.pos);
    if (ZSTD_isError(r))
      ZSTD_SAVE_ERROR(r, "ZSTD_endStream error");
    writeOut();
    if (r == 0)
      break;
  }
}

// ---- ZstdDecompressSaveCB

ZstdDecompressSaveCB::ZstdDecompressSaveCB(IGenSave &dest_, const ZSTD_DDict *dict, bool thread_scratch,
  bool multi_frame) :
  dest(&dest_), multiFrame(multi_frame)
{
  stream = ZSTD_createDStream_advanced(mem_set(thread_scratch));
  ZSTD_initDStream(stream);
  if (dict)
    ZSTD_DCtx_refDDict(stream, dict);
}

ZstdDecompressSaveCB::~ZstdDecompressSaveCB() { ZSTD_freeDStream(stream); }

// Decodes at most one output buffer and passes it to dest. Returns true only if bytes moved and
// decoding may go on, which is what ends the callers' loops.
bool ZstdDecompressSaveCB::decodeStep(ZSTD_inBuffer &in)
{
  if (failed || finished)
    return false;
  // New input after a complete frame starts another one, so the stream counts as unfinished again.
  // Calls without input leave the flag alone, and finish() depends on that.
  if (frameDone && in.pos < in.size)
    frameDone = false;
  ZSTD_outBuffer out = {outBuf, OUT_BUF_SIZE, 0};
  size_t in_before = in.pos;
  size_t r = ZSTD_decompressStream(stream, &out, &in);
  consumed += int(in.pos - in_before);
  if (ZSTD_isError(r))
  {
    logerr("Zstd decode error: %08X %s, processedIn: %d, processedOut: %d", code32(r), ZSTD_getErrorName(r), consumed,
      produced);
    failed = true;
    return false;
  }
  if (out.pos)
    dest->write(outBuf, int(out.pos));
  produced += int(out.pos);
  bool progress = in.pos != in_before || out.pos != 0;
  if (r != 0)
    return progress;
  frameDone = true;
  // In single-frame mode, input behind the frame is ignored from here on.
  if (!multiFrame)
    finished = true;
  // Another frame may follow in the same input.
  return multiFrame && progress;
}

void ZstdDecompressSaveCB::write(const void *ptr, int size)
{
  if (size < 0)
    return;
  ZSTD_inBuffer in = {ptr, size_t(size), 0};
  // Stops once the input is taken, even if the decoder still holds output; that comes out with the
  // next write or with flush().
  while (in.pos < in.size && decodeStep(in))
  {
  }
}

void ZstdDecompressSaveCB::flush()
{
  // Empty input makes the decoder hand over what it holds, until a step moves no bytes.
  ZSTD_inBuffer none = {nullptr, 0, 0};
  while (decodeStep(none))
  {
  }
  dest->flush();
}

bool ZstdDecompressSaveCB::finish()
{
  flush();
  if (!finished && multiFrame)
  {
    // With several frames, only the caller knows that no more input follows. The data is whole if
    // it stopped exactly at the end of a frame.
    finished = frameDone;
    if (frameDone)
      return !failed;
  }
  if (!frameDone && !failed)
    logerr("Zstd stream wasn't finished, processedId=%d, processedOut=%d", consumed, produced);
  return frameDone && !failed;
}

// ---- ZstdLoadFromMemCB

ZstdLoadFromMemCB::~ZstdLoadFromMemCB() { reset(); }

bool ZstdLoadFromMemCB::createStream(const ZSTD_DDict *dict, bool thread_scratch)
{
  reset();
  stream = ZSTD_createDStream_advanced(mem_set(thread_scratch));
  ZSTD_initDStream(stream);
  if (dict)
    ZSTD_DCtx_refDDict(stream, dict);
  // frameEnded stops further decoding, while frameWhole says that the end was properly reached.
  // After corrupt data the first is true and the second stays false.
  frameEnded = false;
  frameWhole = false;
  return true;
}

bool ZstdLoadFromMemCB::initDecoder(const void *data, int size, const ZSTD_DDict *dict, bool thread_scratch)
{
  // The data is not copied, so it must stay in place while the stream is read.
  inPtr = static_cast<const uint8_t *>(data);
  inSize = size > 0 ? size : 0;
  inPos = 0;
  return createStream(dict, thread_scratch);
}

void ZstdLoadFromMemCB::reset()
{
  // Leaves frameWhole as it is, so frameComplete() can still answer after the decoder is gone.
  if (stream)
    ZSTD_freeDStream(stream);
  stream = nullptr;
}

// Fills up to n bytes and returns less only at the end of the frame, on an error or when input
// runs out. An error returns 0 even if this call had already decoded some bytes.
int ZstdLoadFromMemCB::decodeStep(void *dst, int n)
{
  if (n <= 0 || !stream || frameEnded)
    return 0;
  if (inPos >= inSize)
    refillInput(); // even without new input the decoder may hold output
  ZSTD_inBuffer in = {inPtr, size_t(inSize), size_t(inPos)};
  ZSTD_outBuffer out = {dst, size_t(n), 0};
  for (;;)
  {
    size_t r = ZSTD_decompressStream(stream, &out, &in);
    // Stored after each pass because refillInput(), the error logs and finishReading() work from
    // inPos and not from the local in.
    inPos = int(in.pos);
    if (ZSTD_isError(r))
    {
      // The fatal text ends its line itself; the log adds one otherwise.
      const char *format =
        softErrors ? "zstd error %d (%s) in %s\nsource: '%s'" : "zstd error %d (%s) in %s\nsource: '%s'\n";
      report_decode_error(!softErrors, format, int(r), ZSTD_getErrorName(r), "ZSTD_decompressStream",
        name_or_empty(getTargetName()));
      frameEnded = true; // nothing sound follows a corrupt spot
      return 0;
    }
    if (r == 0)
    {
      frameEnded = true;
      frameWhole = true;
      break;
    }
    // Tested before the input, so a full destination returns without pulling more from the source.
    if (out.pos == out.size)
      break;
    if (in.pos == in.size)
    {
      // A refill can change inPtr, inSize and inPos, so in has to be built again from them before
      // the next pass.
      if (!refillInput())
        break;
      in = {inPtr, size_t(inSize), size_t(inPos)};
    }
  }
  return int(out.pos);
}

int ZstdLoadFromMemCB::tryRead(void *ptr, int size) { return decodeStep(ptr, size); }

void ZstdLoadFromMemCB::read(void *ptr, int size)
{
  uint8_t *dst = static_cast<uint8_t *>(ptr);
  int done = 0;
  while (done < size)
  {
    int n = decodeStep(dst + done, size - done);
    if (n <= 0)
    {
      logerr("Zstd read error: rd_sz=%d != size=%d, encDataBuf=%p,%d encDataPos=%d", n, size - done, inPtr, inSize,
        inPos);
      // Drops the decoder, so later reads find no stream and get no data.
      reset();
      throw LoadException("Zstd read error", -1);
    }
    done += n;
  }
}

bool ZstdLoadFromMemCB::frameComplete()
{
  if (!stream)
    return frameWhole;
  uint8_t drop[4096];
  // Decodes the rest of the frame and throws it away, because the checksum stands at its end and
  // is verified only there. Call this only when the remaining data is no longer wanted.
  while (decodeStep(drop, int(sizeof(drop))) > 0)
  {
  }
  if (!frameWhole)
    logerr("Zstd frame ended short: encDataBuf=%p,%d encDataPos=%d, source: '%s'", inPtr, inSize, inPos,
      name_or_empty(getTargetName()));
  return frameWhole;
}

void ZstdLoadFromMemCB::seekRel(int ofs)
{
  uint8_t drop[4096];
  while (ofs > 0)
  {
    int n = std::min(ofs, int(sizeof(drop)));
    read(drop, n);
    ofs -= n;
  }
}

// ---- ZstdLoadCB

ZstdLoadCB::~ZstdLoadCB()
{
  // Does not move the source; a caller that goes on reading it should call finishReading() first.
  reset();
  source = nullptr;
}

bool ZstdLoadCB::initDecoder(IGenLoad &src, int compressed_size, const ZSTD_DDict *dict, bool thread_scratch)
{
  source = &src;
  // A size of zero or less leaves nothing to read, so the first decode step gets no input.
  remaining = compressed_size > 0 ? compressed_size : 0;
  inPtr = inBuf;
  inSize = inPos = 0;
  return createStream(dict, thread_scratch);
}

bool ZstdLoadCB::refillInput()
{
  if (source && remaining > 0)
  {
    // Replaces the whole of inBuf, so it may be called only when every byte in it has been
    // consumed, as decodeStep() ensures.
    int got = source->tryRead(inBuf, std::min(remaining, IN_BUF_SIZE));
    if (got <= 0)
    {
      remaining = 0; // the source ran dry before the range ended
      got = 0;
    }
    inSize = got;
    inPos = 0;
    remaining -= got;
  }
  return inPos < inSize;
}

bool ZstdLoadCB::finishReading()
{
  if (!stream)
    return frameWhole;
  // Comes before the seek because it may pull more input, which changes remaining and inPos, and
  // both decide how far to move.
  const bool whole = frameComplete();
  if (source)
  {
    // A remaining above the limit means the length was unknown, so the source steps back over
    // unread buffered bytes. Otherwise it skips what is left of the range.
    if (remaining > UNKNOWN_SIZE_LIMIT)
      source->seekRel(-(inSize - inPos));
    else
      source->seekRel(remaining);
  }
  remaining = 0;
  inSize = inPos = 0;
  // With the decoder gone, a second call returns the stored result and does not move the source
  // again.
  reset();
  return whole;
}

void ZstdLoadCB::stopIO()
{
  // The frame is checked only if the whole range was read and consumed. Otherwise the source is
  // just let go and stays where the last read left it.
  if (stream && remaining == 0 && inPos >= inSize)
    finishReading();
  source = nullptr;
  remaining = 0;
}
