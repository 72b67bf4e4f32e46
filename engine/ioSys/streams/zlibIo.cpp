// zlib (deflate) streams, with zlib's allocations routed to our allocator.
// Decoded data comes from outside: every error and an early end of input is reported, never passed as data.
#include <ioSys/tarsZlibIo.h>

#include "decodeErrors.h"

#include <algorithm>
#include <cstring>
#include <exception>

// zlib's allocations go to the allocator in `opaque`.
static voidpf zlib_alloc(voidpf opaque, uInt items, uInt size)
{
  // Refuses a product that does not fit size_t: where size_t has 32 bits, 65536 items of 65536
  // bytes would wrap to 0, but SIZE_MAX / 65536 is 65535, so null goes back. Testing size first
  // avoids a division by zero.
  if (size && items > SIZE_MAX / size)
    return Z_NULL;
  return static_cast<IMemAlloc *>(opaque)->tryAlloc(size_t(items) * size);
}

static void zlib_free(voidpf opaque, voidpf p) { static_cast<IMemAlloc *>(opaque)->free(p); }

// Must run before the inflateInit or deflateInit call, because zlib allocates its state through
// these hooks there and frees it through them later.
static void route_allocations(z_stream &strm, IMemAlloc *alloc)
{
  strm.zalloc = zlib_alloc;
  strm.zfree = zlib_free;
  strm.opaque = alloc;
}

// ---- ZlibLoadCB

ZlibLoadCB::~ZlibLoadCB()
{
  // close() can seek the source, and an exception leaving a destructor would end the program. When
  // close() is cut short it has not reached its own release, so the handler frees the inflater.
  try
  {
    close();
  }
  catch (const TarskException &)
  {
    // The source could not be repositioned; nothing is left to report to.
    releaseInflater();
  }
}

// Only records the range; the inflater starts in the first inflateStep(). src is kept by address
// and must stay alive until close().
void ZlibLoadCB::open(IGenLoad &src, int compressed_size, bool raw_data)
{
  // Has to precede the clearing of strm, which would otherwise drop the pointer to a live
  // inflater's state and leak it.
  releaseInflater();
  source = &src;
  remaining = compressed_size;
  ended = false;
  inited = false;
  raw = raw_data;
  strm = {};
  route_allocations(strm, scratch_allocator);
}

void ZlibLoadCB::releaseInflater()
{
  if (inited)
    inflateEnd(&strm);
  inited = false;
}

void ZlibLoadCB::close()
{
  if (source)
    finishReading();
  // A failed read leaves the inflater alive; it goes here.
  releaseInflater();
  source = nullptr;
  remaining = 0;
  ended = false;
}

bool ZlibLoadCB::refillInput()
{
  if (remaining <= 0 || !source)
    return false;
  // Overwrites inBuf from its start, so this may be called only when avail_in is 0.
  int n = source->tryRead(inBuf, std::min(remaining, IN_BUF_SIZE));
  if (n <= 0)
  {
    remaining = 0; // the source ran dry before the range ended
    return false;
  }
  remaining -= n;
  strm.next_in = inBuf;
  strm.avail_in = uInt(n);
  return true;
}

bool ZlibLoadCB::finishReading()
{
  if (ended || !inited)
    return true;
  // remaining counts bytes not yet taken from the source, avail_in those taken but not decoded.
  // With a known range of 1000 and 600 taken, the seek is +400, to the end of the range. A
  // remaining above the limit is treated as an unknown length: with 30 bytes left over the seek is
  // -30, to just behind the stream.
  if (remaining <= UNKNOWN_SIZE_LIMIT)
    source->seekRel(remaining);
  else
    source->seekRel(-int(strm.avail_in));
  remaining = 0;
  strm.avail_in = 0;
  int err = inflateEnd(&strm);
  inited = false;
  if (err != Z_OK && fatalErrors)
    TARS_FATAL("zlib error %d in %s\nsource: '%s'\n", err, "inflateEnd", name_or_empty(getTargetName()));
  ended = true;
  return err == Z_OK;
}

int ZlibLoadCB::inflateStep(void *dst, int n)
{
  if (n <= 0 || ended)
    return 0;
  if (!inited)
  {
    // Negative window bits tell zlib to expect bare deflate data without the zlib header and
    // checksum.
    int err = inflateInit2(&strm, raw ? -MAX_WBITS : MAX_WBITS);
    if (err != Z_OK)
    {
      report_decode_error(fatalErrors, "zlib error %d in %s\nsource: '%s'\n", err, "inflateInit",
        name_or_empty(getTargetName()));
      return -1;
    }
    inited = true;
  }
  strm.next_out = static_cast<Bytef *>(dst);
  strm.avail_out = uInt(n);
  int err = Z_OK;
  // Makes inflate() run at least once even without new input: it may still hold output, and if it
  // holds none, its Z_BUF_ERROR is what exposes input that stopped early.
  bool called = false;
  for (;;)
  {
    // Input is pulled only when the inflater has none left.
    if (strm.avail_in == 0 && !refillInput() && called)
      break;
    err = inflate(&strm, Z_SYNC_FLUSH);
    called = true;
    if (err != Z_OK || strm.avail_out == 0)
      break;
  }
  int produced = n - int(strm.avail_out);
  if (err == Z_BUF_ERROR && produced > 0)
    err = Z_OK; // progress was made; the next step will see the shortage
  // The source is repositioned as soon as the end marker is decoded, before the caller gets the
  // last bytes. Later steps return 0 because ended is set.
  if (err == Z_STREAM_END)
    return finishReading() ? produced : -1;
  if (err == Z_OK)
    return produced;
  report_decode_error(fatalErrors, "zlib error %d (%s) in %s\nsource: '%s'\n", err, strm.msg ? strm.msg : "",
    "inflate", name_or_empty(getTargetName()));
  return -1;
}

// Repeats steps until size bytes are there. An error after some bytes gives the short count; -1 is
// returned only when nothing was decoded.
int ZlibLoadCB::tryRead(void *ptr, int size)
{
  uint8_t *dst = static_cast<uint8_t *>(ptr);
  int total = 0;
  while (total < size)
  {
    int n = inflateStep(dst + total, size - total);
    if (n <= 0)
    {
      if (n < 0 && total == 0)
        return -1;
      break;
    }
    total += n;
  }
  return total;
}

void ZlibLoadCB::read(void *ptr, int size)
{
  if (tryRead(ptr, size) != size)
  {
    // Makes later steps return 0 and keeps close() from seeking the source after a failed read.
    ended = true;
    throw LoadException("ZLIB read error", -1);
  }
}

// Moves forward by decoding and dropping: 10000 bytes go as 4096, 4096 and 1808. Zero or a
// negative offset does nothing.
void ZlibLoadCB::seekRel(int ofs)
{
  uint8_t drop[4096];
  while (ofs > 0)
  {
    int n = std::min(ofs, int(sizeof(drop)));
    read(drop, n);
    ofs -= n;
  }
}

// ---- BufferedZlibLoadCB

int BufferedZlibLoadCB::tryRead(void *ptr, int size)
{
  // Bytes between outPos and outAvail are decoded but not delivered, and are served first. The
  // base stream may already have ended while some are still held.
  if (size <= 0)
    return 0;
  uint8_t *dst = static_cast<uint8_t *>(ptr);
  int held = outAvail - outPos;
  if (held >= size)
  {
    memcpy(dst, outBuf + outPos, size_t(size));
    outPos += size;
    return size;
  }
  int copied = 0;
  if (held > 0)
  {
    memcpy(dst, outBuf + outPos, size_t(held));
    copied = held;
  }
  outPos = outAvail = 0;
  int rest = size - copied;
  if (rest <= OUT_BUF_SIZE / 2)
  {
    // A small rest decodes ahead into the whole buffer. If 200 bytes are wanted and 5000 come out,
    // outPos becomes 200 and 4800 wait for the next call. An error counts as no data, so the
    // caller sees a short count.
    int got = inflateStep(outBuf, OUT_BUF_SIZE);
    outAvail = got > 0 ? got : 0;
    int n = std::min(rest, outAvail);
    memcpy(dst + copied, outBuf, size_t(n));
    outPos = n;
    return copied + n;
  }
  while (rest > 0)
  {
    // A large rest goes piece by piece with nothing decoded ahead, so outPos and outAvail stay 0.
    // The inflater writes only to outBuf; the caller's memory is filled by memcpy alone.
    int piece = std::min(rest, OUT_BUF_SIZE);
    int got = 0;
    while (got < piece)
    {
      int n = inflateStep(outBuf + got, piece - got);
      if (n <= 0)
        break;
      got += n;
    }
    if (got == 0)
      break;
    memcpy(dst + copied, outBuf, size_t(got));
    copied += got;
    rest -= got;
    if (got < piece)
      break;
  }
  return copied;
}

void BufferedZlibLoadCB::read(void *ptr, int size)
{
  int got = tryRead(ptr, size);
  if (got != size)
  {
    logerr("BufferedZlibLoadCB::read(%p, %d)=%d totalOut=%d curPos=%d", ptr, size, got, outAvail, outPos);
    throw LoadException("ZLIB read error", -1);
  }
}

// ---- deflate side

class ZlibDeflater
{
public:
  static constexpr int OUT_BUF_SIZE = 65536;

  ZlibDeflater(IGenSave &dest_, int level, bool raw, IMemAlloc *alloc) : out(alloc), dest(&dest_)
  {
    route_allocations(strm, alloc);
    // Both calls use the same window size, and differ in that the raw form writes no zlib header
    // or checksum.
    int err = raw ? deflateInit2(&strm, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY)
                  : deflateInit(&strm, level);
    if (err != Z_OK)
      TARS_FATAL("zlib error %d in %s", err, "deflateInit");
    out.resize_noinit(OUT_BUF_SIZE);
  }

  // Ends the deflate state; zlib's result (not Z_OK for unfinished data).
  int end()
  {
    // There is no destructor to do this, so the owner must call end() once when done.
    out.release();
    return deflateEnd(&strm);
  }

  void step(const void *data, int n, int flush)
  {
    totalIn += n;
    if (n == 0 && flush == Z_NO_FLUSH)
      return;
    strm.next_in = static_cast<Bytef *>(const_cast<void *>(data));
    strm.avail_in = uInt(n);
    for (;;)
    {
      uInt in_before = strm.avail_in;
      strm.next_out = out.data();
      // Each pass starts with an empty output buffer. If a sync flush has 70000 bytes pending, the
      // first pass writes 65536 and leaves avail_out at 0, so a second pass writes the other 4464
      // and returns.
      strm.avail_out = OUT_BUF_SIZE;
      int err = deflate(&strm, flush);
      if (err != Z_OK && err != Z_STREAM_END && err != Z_BUF_ERROR)
        TARS_FATAL("zlib error %d in %s", err, "deflate");
      int produced = OUT_BUF_SIZE - int(strm.avail_out);
      if (produced > 0)
      {
        dest->write(out.data(), produced);
        totalOut += produced;
      }
      if (err == Z_STREAM_END)
        return;
      if (err == Z_BUF_ERROR)
      {
        // Happens when the pass before filled the buffer exactly and nothing was left to flush.
        if (strm.avail_in == 0)
          return;
        if (produced == 0 && strm.avail_in == in_before)
          TARS_FATAL("pack error %d", err); // input refused, e.g. written after finish
        continue;
      }
      // Done once the input is taken and the output buffer had room left.
      if (strm.avail_in == 0 && strm.avail_out != 0 && flush != Z_FINISH)
        return;
    }
  }

  int64_t totalIn = 0, totalOut = 0;

private:
  z_stream strm = {};
  tars::Vector<uint8_t> out;
  IGenSave *dest;
};

ZlibSaveCB::ZlibSaveCB(IGenSave &dest_, int level, bool raw) :
  dest(&dest_), deflater(new ZlibDeflater(dest_, level, raw, scratch_allocator))
{}

ZlibSaveCB::~ZlibSaveCB()
{
  // deflateEnd() reports an error for data that was written but not finished, so finish() must
  // come after the last write and before destruction.
  int err = deflater->end();
  delete deflater;
  if (err != Z_OK)
  {
    // Unwinding from a failed destination is not a reason to stop the program.
    if (std::uncaught_exceptions() > 0)
      logerr("zlib error %d in %s", err, "deflateEnd");
    else
      TARS_FATAL("zlib error %d in %s", err, "deflateEnd");
  }
}

void ZlibSaveCB::write(const void *ptr, int size)
{
  if (size > 0)
    deflater->step(ptr, size, Z_NO_FLUSH);
}

// Brings the output to a byte boundary, so a reader can decode all that was written so far; the
// stream stays open for more.
void ZlibSaveCB::syncFlush() { deflater->step(nullptr, 0, Z_SYNC_FLUSH); }

void ZlibSaveCB::flush()
{
  syncFlush();
  dest->flush();
}

void ZlibSaveCB::finish()
{
  // Writes the last block and the trailer. Writing data afterwards ends in a fatal error in
  // step().
  deflater->step(nullptr, 0, Z_FINISH);
  finished = true;
}

float ZlibSaveCB::getCompressionRatio() const
{
  // Output over input, so 250 bytes from 1000 give 0.25. The figure lags while deflate still holds
  // data back.
  return deflater->totalIn ? float(double(deflater->totalOut) / double(deflater->totalIn)) : 0.f;
}

int zlib_compress_data(IGenSave &dest, int level, IGenLoad &source, int size)
{
  static constexpr int PIECE = 65536;
  ZlibDeflater deflater(dest, level, false, scratch_allocator);
  tars::Vector<uint8_t> in(scratch_allocator);
  in.resize_noinit(PIECE);
  int left = size > 0 ? size : 0;
  for (;;)
  {
    // A size of 150000 is read as 65536, 65536 and 18928. A size of zero or less still makes one
    // pass with Z_FINISH, which writes a valid empty stream.
    int want = std::min(left, PIECE);
    int got = want > 0 ? source.tryRead(in.data(), want) : 0;
    if (got < 0)
      got = 0;
    left -= got;
    // A source that delivers less than asked has nothing more: finish there.
    bool last = left == 0 || got < want;
    deflater.step(in.data(), got, last ? Z_FINISH : Z_NO_FLUSH);
    if (last)
      break;
  }
  int64_t total = deflater.totalOut;
  int err = deflater.end();
  if (err != Z_OK)
    TARS_FATAL("zlib error %d in %s", err, "deflateEnd");
  return int(total);
}

// ---- ZlibDecompressSaveCB

ZlibDecompressSaveCB::ZlibDecompressSaveCB(IGenSave &dest_, bool raw, bool fatal_errors) :
  dest(&dest_), fatalErrors(fatal_errors)
{
  route_allocations(strm, scratch_allocator);
  int err = inflateInit2(&strm, raw ? -MAX_WBITS : MAX_WBITS);
  if (err != Z_OK)
  {
    report_decode_error(fatalErrors, "zlib error %d in %s\nsource: '%s'\n", err, "inflateInit",
      name_or_empty(getTargetName()));
    failed = true;
  }
}

ZlibDecompressSaveCB::~ZlibDecompressSaveCB()
{
  // After a failed init this call returns an error too, which the failed flag keeps quiet.
  // inflateEnd() does not complain about a cut stream; only finish() detects that.
  int err = inflateEnd(&strm);
  if (err != Z_OK && fatalErrors && !failed)
    TARS_FATAL("zlib error %d in %s\nsource: '%s'\n", err, "inflateEnd", name_or_empty(getTargetName()));
}

// Does one pass and returns true while another pass could still get further. Output from a pass
// that fails is dropped, not written to dest.
bool ZlibDecompressSaveCB::inflateStep()
{
  if (ended || failed)
    return false;
  uInt in_before = strm.avail_in;
  strm.next_out = outBuf;
  strm.avail_out = OUT_BUF_SIZE;
  int err = inflate(&strm, Z_SYNC_FLUSH);
  int produced = OUT_BUF_SIZE - int(strm.avail_out);
  // No room to progress is not an error: more input may come.
  if (err == Z_BUF_ERROR && produced == 0)
    return false;
  if (err != Z_OK && err != Z_STREAM_END)
  {
    failed = true;
    report_decode_error(fatalErrors, "zlib error %d in %s\nsource: '%s'\n", err, "inflate",
      name_or_empty(getTargetName()));
    return false;
  }
  if (produced > 0)
    dest->write(outBuf, produced);
  if (err == Z_STREAM_END)
  {
    ended = true;
    strm.avail_in = 0; // what follows the data is not ours
    return false;
  }
  return produced > 0 || strm.avail_in != in_before;
}

void ZlibDecompressSaveCB::write(const void *ptr, int size)
{
  if (size <= 0 || ended || failed)
    return;
  strm.next_in = static_cast<Bytef *>(const_cast<void *>(ptr));
  strm.avail_in = uInt(size);
  while (inflateStep() && strm.avail_in > 0)
  {
  }
  // Output still held by the inflater comes out now, before the caller's
  // buffer goes away.
  while (strm.avail_in == 0 && inflateStep())
  {
  }
  // The input belongs to the caller and may be gone after this call, so no pointer to it is kept
  // for flush() or finish().
  strm.next_in = nullptr;
  strm.avail_in = 0;
}

void ZlibDecompressSaveCB::flush()
{
  while (inflateStep())
  {
  }
  dest->flush();
}

bool ZlibDecompressSaveCB::finish()
{
  flush();
  // Without the end marker the data was cut short, though zlib itself raised no error. A failure
  // noted earlier has been reported already and only gives false.
  if (!ended && !failed)
  {
    report_decode_error(fatalErrors, "zlib error %d in %s\nsource: '%s'\n", Z_DATA_ERROR, "finish",
      name_or_empty(getTargetName()));
    return false;
  }
  return ended && !failed;
}
