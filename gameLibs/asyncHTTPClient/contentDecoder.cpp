// Response body decoders over zlib, zstd and brotli.
#include "contentDecoder.h"

#include <brotli/decode.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <strings.h>

namespace httprequests
{
namespace
{
// Size of the shared decode buffer, and so the most bytes a sink gets in one call.
constexpr size_t OUT_PIECE = 16 * 1024;

std::string_view trimmed(std::string_view s)
{
  // The cast matters: isspace is undefined for negative values, which a plain char above 0x7F may
  // have.
  while (!s.empty() && isspace(static_cast<unsigned char>(s.front())))
    s.remove_prefix(1);
  while (!s.empty() && isspace(static_cast<unsigned char>(s.back())))
    s.remove_suffix(1);
  return s;
}

// The lengths are compared first because strncasecmp alone would take a prefix: "gz" would match
// "gzip". A string_view also need not be zero-terminated.
bool same(std::string_view a, const char *b)
{
  return a.size() == strlen(b) && strncasecmp(a.data(), b, a.size()) == 0;
}
} // namespace

ContentDecoder::Kind ContentDecoder::kind_of(std::string_view value)
{
  value = trimmed(value);
  if (value.empty() || same(value, "identity"))
    return IDENTITY;
  if (same(value, "gzip") || same(value, "x-gzip"))
    return GZIP;
  if (same(value, "deflate"))
    return DEFLATE;
  if (same(value, "zstd"))
    return ZSTD;
  if (same(value, "br"))
    return BROTLI;
  return UNSUPPORTED;
}

// Holds the state of one decoder, picked by kind; the others stay unset. If creating it fails, the
// constructor reports nothing, and the matching feed method answers CORRUPT on the first input.
struct ContentDecoder::Impl
{
  Kind kind;
  bool fed = false;
  bool ended = false; // the current stream reached its end
  z_stream z{};
  bool zReady = false;
  bool rawSwitched = false;
  ZSTD_DStream *zstd = nullptr;
  BrotliDecoderState *brotli = nullptr;
  char out[OUT_PIECE];

  explicit Impl(Kind k) : kind(k)
  {
    if (kind == GZIP || kind == DEFLATE)
      // gzip and zlib headers are told apart by zlib itself (32).
      zReady = inflateInit2(&z, 15 + 32) == Z_OK;
    else if (kind == ZSTD)
      zstd = ZSTD_createDStream();
    else if (kind == BROTLI)
      brotli = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  }
  ~Impl()
  {
    if (zReady)
      inflateEnd(&z);
    ZSTD_freeDStream(zstd);
    if (brotli)
      BrotliDecoderDestroyInstance(brotli);
  }

  Result feedZlib(const char *data, size_t size, const Sink &sink)
  {
    if (!zReady)
      return CORRUPT;
    // Taken before the loop because inflate advances total_in. The raw restart below replays data
    // from its beginning, which is only possible while no earlier call has consumed bytes.
    const bool firstInput = z.total_in == 0 && !ended;
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data));
    z.avail_in = uInt(size);
    for (;;)
    {
      // The reset waits until more input is there, so a body that stops exactly at the end of a
      // member keeps ended set and counts as complete.
      if (ended && z.avail_in > 0)
      {
        // Another gzip member follows.
        if (inflateReset(&z) != Z_OK)
          return CORRUPT;
        ended = false;
      }
      z.next_out = reinterpret_cast<Bytef *>(out);
      z.avail_out = uInt(sizeof out);
      const int rc = inflate(&z, Z_NO_FLUSH);
      const size_t produced = sizeof out - z.avail_out;
      if (rc == Z_DATA_ERROR && kind == DEFLATE && firstInput && !rawSwitched && z.total_out == 0)
      {
        // Raw deflate without the zlib wrapper, as some servers send it:
        // start over in that form.
        inflateEnd(&z);
        z = z_stream{};
        // Negative window bits mean raw deflate: no header and no checksum, with the same 32 KB
        // window.
        zReady = inflateInit2(&z, -15) == Z_OK;
        if (!zReady)
          return CORRUPT;
        rawSwitched = true;
        z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data));
        z.avail_in = uInt(size);
        continue;
      }
      // Z_BUF_ERROR only says that no progress was possible, for example with no input left, so it
      // is not a failure here. Z_NEED_DICT is one, as no dictionary is ever supplied.
      if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR)
        return CORRUPT;
      if (produced && !sink(out, produced))
        return REFUSED;
      if (rc == Z_STREAM_END)
      {
        ended = true;
        if (z.avail_in == 0)
          return OK;
        continue;
      }
      if (z.avail_in == 0 && z.avail_out != 0)
        return OK; // all input taken, nothing more to flush
      if (produced == 0)
        return z.avail_in == 0 ? OK : CORRUPT; // no progress
    }
  }

  Result feedZstd(const char *data, size_t size, const Sink &sink)
  {
    if (!zstd)
      return CORRUPT;
    // in keeps its position across passes, while the output buffer is handed over empty each time.
    ZSTD_inBuffer in{data, size, 0};
    for (;;)
    {
      ZSTD_outBuffer o{out, sizeof out, 0};
      const size_t rc = ZSTD_decompressStream(zstd, &o, &in);
      if (ZSTD_isError(rc))
        return CORRUPT;
      if (o.pos && !sink(out, o.pos))
        return REFUSED;
      ended = rc == 0; // a frame is complete and flushed
      // A full output piece may leave more to flush; else stop once all
      // input is taken.
      if (in.pos == in.size && o.pos < o.size)
        return OK;
    }
  }

  Result feedBrotli(const char *data, size_t size, const Sink &sink)
  {
    if (!brotli)
      return CORRUPT;
    const uint8_t *next = reinterpret_cast<const uint8_t *>(data);
    size_t left = size;
    for (;;)
    {
      // Tested at the top so that bytes left over in this call and bytes from a later call are
      // both refused. Unlike gzip, no second stream may follow.
      if (ended)
        return left ? CORRUPT : OK; // bytes after the end of the stream
      uint8_t *o = reinterpret_cast<uint8_t *>(out);
      size_t room = sizeof out;
      const BrotliDecoderResult rc = BrotliDecoderDecompressStream(brotli, &left, &next, &room, &o, nullptr);
      const size_t produced = sizeof out - room;
      if (rc == BROTLI_DECODER_RESULT_ERROR)
        return CORRUPT;
      if (produced && !sink(out, produced))
        return REFUSED;
      // The remaining result, a full output buffer, falls through to another pass with the buffer
      // free again.
      if (rc == BROTLI_DECODER_RESULT_SUCCESS)
        ended = true;
      else if (rc == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT)
        return OK;
    }
  }
};

ContentDecoder::ContentDecoder(Kind kind) : impl(std::make_unique<Impl>(kind)) {}
// Defined here because the unique_ptr can only delete Impl where its type is complete.
ContentDecoder::~ContentDecoder() = default;

ContentDecoder::Result ContentDecoder::feed(const char *data, size_t size, const Sink &sink)
{
  // Leaves fed unset, so a compressed response with an empty body still counts as complete.
  if (size == 0)
    return OK;
  impl->fed = true;
  switch (impl->kind)
  {
    case IDENTITY:
      // Passes slices of the input on without copying: 40000 bytes arrive as 16384, 16384 and
      // 7232.
      for (size_t done = 0; done < size; done += OUT_PIECE)
        if (!sink(data + done, std::min(OUT_PIECE, size - done)))
          return REFUSED;
      return OK;
    case GZIP:
    case DEFLATE:
      // zlib counts in 32 bits: hand over large inputs in parts.
      for (size_t done = 0; done < size;)
      {
        // 2.5 GiB goes in as 1, 1 and 0.5 GiB; z carries the stream state from part to part.
        const size_t part = std::min<size_t>(size - done, 1u << 30);
        const Result r = impl->feedZlib(data + done, part, sink);
        if (r != OK)
          return r;
        done += part;
      }
      return OK;
    case ZSTD: return impl->feedZstd(data, size, sink);
    case BROTLI: return impl->feedBrotli(data, size, sink);
    default: return CORRUPT;
  }
}

// Identity has no end mark, so a cut body cannot be noticed here. An unsupported kind that got
// input never sets ended and stays incomplete.
bool ContentDecoder::complete() const { return !impl->fed || impl->kind == IDENTITY || impl->ended; }
} // namespace httprequests
