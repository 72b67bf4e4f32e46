#pragma once
// Decoding of compressed response bodies (gzip, deflate, zstd, br).
//
// The client decodes bodies itself instead of leaving it to libcurl,
// because libcurl ends a transfer whose compressed stream stops early as a
// success (a body cut at a matching Content-Length, or ended by the
// connection closing) and so hands on a truncated body. Here a stream that
// has not reached its end when the transfer does is a failure.
#include <cstddef>
#include <functional>
#include <memory>
#include <string_view>

namespace httprequests
{
class ContentDecoder
{
public:
  enum Kind
  {
    IDENTITY,    // no encoding, or "identity"
    GZIP,        // "gzip", "x-gzip"
    DEFLATE,     // "deflate": zlib-wrapped, or raw as some servers send it
    ZSTD,        // "zstd"
    BROTLI,      // "br"
    UNSUPPORTED, // anything else, several encodings included
  };
  // The kind of a Content-Encoding value (letter case and blanks ignored).
  static Kind kind_of(std::string_view content_encoding);

  // Receives decoded bytes; false stops the decoding (refused).
  using Sink = std::function<bool(const char *data, size_t size)>;

  explicit ContentDecoder(Kind kind);
  ~ContentDecoder();
  ContentDecoder(const ContentDecoder &) = delete;
  ContentDecoder &operator=(const ContentDecoder &) = delete;

  enum Result
  {
    OK,
    CORRUPT, // not a valid stream of its kind (or an unsupported kind)
    REFUSED, // the sink said no
  };
  // Decodes the next input bytes in bounded pieces, so any amount of
  // output (a compression bomb) reaches the sink a piece at a time.
  Result feed(const char *data, size_t size, const Sink &sink);
  // True when no input came, or the last stream fed has ended.
  bool complete() const;

private:
  struct Impl;
  std::unique_ptr<Impl> impl;
};
} // namespace httprequests
