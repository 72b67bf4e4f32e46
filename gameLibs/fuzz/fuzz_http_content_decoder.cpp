// Compressed response bodies from a server: the first byte picks the
// encoding, the rest is fed in two parts to a sink with a size limit.
#include "../asyncHTTPClient/contentDecoder.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  using httprequests::ContentDecoder;
  if (size < 2)
    return 0;
  static const char *const encodings[] = {"gzip", "deflate", "zstd", "br", "identity", "unknown"};
  ContentDecoder decoder(ContentDecoder::kind_of(encodings[data[0] % 6]));
  const char *body = reinterpret_cast<const char *>(data + 1);
  const size_t n = size - 1, half = data[1] % (n + 1);
  size_t total = 0;
  const ContentDecoder::Sink sink = [&](const char *, size_t len) {
    if (len == 0 || len > 16 * 1024)
      abort(); // pieces are bounded and never empty
    total += len;
    return total <= (1u << 22);
  };
  if (decoder.feed(body, half, sink) == ContentDecoder::OK)
    decoder.feed(body + half, n - half, sink);
  (void)decoder.complete();
  return 0;
}
