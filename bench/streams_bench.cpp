// Streams against the libraries they wrap, side by side in one run:
// zlib and zstd streams vs compress2/uncompress and ZSTD_compress/
// ZSTD_decompress, crc32_calc vs zlib's crc32, and our digests vs OpenSSL.
#include <ioSys/tarsHash.h>
#include <ioSys/tarsMemStreams.h>
#include <ioSys/tarsZlibIo.h>
#include <ioSys/tarsZstdIo.h>

#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <zlib.h>

#include <vector>

namespace
{
// Runs each wrapper and the plain library call over the same one-megabyte buffer, so that the
// difference in throughput is the cost of the wrapper or of our own algorithm. Compression pairs
// use equal levels, and the decompression pairs unpack data that the library itself packed before
// timing starts. Output buffers are allocated outside the timed loops, while stream and digest
// objects are made anew in each iteration because they carry state from one call to the next.
constexpr size_t DATA_SIZE = 1 << 20;

const std::vector<uint8_t> &sample()
{
  // The generator starts from a fixed seed, so the bytes, and with them the compression ratio, are
  // the same in each run.
  static const std::vector<uint8_t> data = [] {
    std::vector<uint8_t> v(DATA_SIZE);
    uint32_t x = 12345;
    for (size_t i = 0; i < v.size(); i++)
    {
      x = x * 1103515245 + 12345;
      // Each fourth byte is noise and the rest is repeating text, so the data is neither trivial
      // nor impossible to compress. For i = 46 the remainder is 2 and 46 / 5 = 9 picks the 'p' of
      // "pack"; i = 48 takes the top byte of x. The top bits are used because the low bits of such
      // a generator repeat after short periods.
      v[i] = (i % 4) ? uint8_t("resource pack entry "[(i / 5) % 20]) : uint8_t(x >> 24);
    }
    return v;
  }();
  return data;
}

// Counts unpacked bytes for decompression too, so figures for both directions refer to the same
// amount of data.
void set_bytes(benchmark::State &st) { st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(DATA_SIZE)); }

// ---- zlib

void BM_zlib_stream_compress(benchmark::State &st)
{
  const auto &src = sample();
  DynamicMemGeneralSaveCB out(default_allocator, DATA_SIZE, 65536);
  for (auto _ : st)
  {
    // Empties the buffer kept across iterations, so that each one writes its output from the
    // start.
    out.setSize(0);
    ZlibSaveCB z(out, 6);
    z.write(src.data(), int(src.size()));
    // The compressor may hold back data until it is told that the input has ended, so finishing
    // belongs to the measured work.
    z.finish();
  }
  set_bytes(st);
}
BENCHMARK(BM_zlib_stream_compress);

void BM_zlib_compress2(benchmark::State &st)
{
  const auto &src = sample();
  // compressBound gives the worst-case packed size, so compress2 cannot run out of room even if
  // the data does not shrink.
  std::vector<uint8_t> out(compressBound(uLong(src.size())));
  for (auto _ : st)
  {
    // In: the capacity of the buffer. Out: the packed size. It must be set again in each
    // iteration, or the next call would take the last result as its capacity.
    uLongf n = uLongf(out.size());
    compress2(out.data(), &n, src.data(), uLong(src.size()), 6);
    benchmark::DoNotOptimize(n);
  }
  set_bytes(st);
}
BENCHMARK(BM_zlib_compress2);

std::vector<uint8_t> zlib_packed()
{
  const auto &src = sample();
  std::vector<uint8_t> out(compressBound(uLong(src.size())));
  uLongf n = uLongf(out.size());
  compress2(out.data(), &n, src.data(), uLong(src.size()), 6);
  // Cuts off the unused tail, so readers get exactly the packed stream and its true length.
  out.resize(n);
  return out;
}

void BM_zlib_stream_decompress(benchmark::State &st)
{
  auto packed = zlib_packed();
  std::vector<uint8_t> out(DATA_SIZE);
  for (auto _ : st)
  {
    // Reading uses up the source, so each iteration needs a new one that starts at the first
    // packed byte.
    InPlaceMemLoadCB in(packed.data(), int(packed.size()));
    ZlibLoadCB z(in, int(packed.size()));
    z.read(out.data(), int(out.size()));
  }
  set_bytes(st);
}
BENCHMARK(BM_zlib_stream_decompress);

void BM_zlib_uncompress(benchmark::State &st)
{
  auto packed = zlib_packed();
  std::vector<uint8_t> out(DATA_SIZE);
  for (auto _ : st)
  {
    // uncompress also overwrites this with the produced size, so the capacity is restored before
    // each call.
    uLongf n = uLongf(out.size());
    uncompress(out.data(), &n, packed.data(), uLong(packed.size()));
    benchmark::DoNotOptimize(n);
  }
  set_bytes(st);
}
BENCHMARK(BM_zlib_uncompress);

// ---- zstd

void BM_zstd_stream_compress(benchmark::State &st)
{
  const auto &src = sample();
  DynamicMemGeneralSaveCB out(default_allocator, DATA_SIZE, 65536);
  for (auto _ : st)
  {
    out.setSize(0);
    ZstdSaveCB z(out, 3);
    z.write(src.data(), int(src.size()));
    z.finish();
  }
  set_bytes(st);
}
BENCHMARK(BM_zstd_stream_compress);

void BM_ZSTD_compress(benchmark::State &st)
{
  const auto &src = sample();
  std::vector<uint8_t> out(ZSTD_compressBound(src.size()));
  for (auto _ : st)
    benchmark::DoNotOptimize(ZSTD_compress(out.data(), out.size(), src.data(), src.size(), 3));
  set_bytes(st);
}
BENCHMARK(BM_ZSTD_compress);

std::vector<uint8_t> zstd_packed()
{
  const auto &src = sample();
  std::vector<uint8_t> out(ZSTD_compressBound(src.size()));
  // The argument is evaluated before resize runs: ZSTD_compress fills the full-size buffer first,
  // then the vector shrinks to the returned length.
  out.resize(ZSTD_compress(out.data(), out.size(), src.data(), src.size(), 3));
  return out;
}

void BM_zstd_stream_decompress(benchmark::State &st)
{
  auto packed = zstd_packed();
  std::vector<uint8_t> out(DATA_SIZE);
  for (auto _ : st)
  {
    ZstdLoadFromMemCB z(packed.data(), int(packed.size()));
    z.read(out.data(), int(out.size()));
  }
  set_bytes(st);
}
BENCHMARK(BM_zstd_stream_decompress);

void BM_ZSTD_decompress(benchmark::State &st)
{
  auto packed = zstd_packed();
  std::vector<uint8_t> out(DATA_SIZE);
  for (auto _ : st)
    benchmark::DoNotOptimize(ZSTD_decompress(out.data(), out.size(), packed.data(), packed.size()));
  set_bytes(st);
}
BENCHMARK(BM_ZSTD_decompress);

// ---- checksums and digests

void BM_crc32_calc(benchmark::State &st)
{
  const auto &src = sample();
  for (auto _ : st)
    benchmark::DoNotOptimize(crc32_calc(src.data(), int64_t(src.size()), ~0u));
  set_bytes(st);
}
BENCHMARK(BM_crc32_calc);

void BM_zlib_crc32(benchmark::State &st)
{
  // zlib inverts the start value internally, so 0 here means a register of all ones.
  const auto &src = sample();
  for (auto _ : st)
    benchmark::DoNotOptimize(crc32(0, src.data(), uInt(src.size())));
  set_bytes(st);
}
BENCHMARK(BM_zlib_crc32);

void BM_md5_own(benchmark::State &st)
{
  const auto &src = sample();
  uint8_t d[16];
  for (auto _ : st)
  {
    // A finished context cannot take further data, so init, update and final all run in each
    // iteration.
    Md5Context c;
    md5_init(&c);
    md5_update(&c, src.data(), int64_t(src.size()));
    md5_final(&c, d);
    benchmark::DoNotOptimize(d);
  }
  set_bytes(st);
}
BENCHMARK(BM_md5_own);

void evp_digest(benchmark::State &st, const EVP_MD *md)
{
  const auto &src = sample();
  // 64 bytes is the largest digest EVP produces, so one buffer serves MD5 (16 bytes) as well as
  // SHA-256 and SHA3-256 (32 bytes each).
  uint8_t d[64];
  unsigned n;
  for (auto _ : st)
  {
    EVP_Digest(src.data(), src.size(), d, &n, md, nullptr);
    benchmark::DoNotOptimize(d);
  }
  set_bytes(st);
}
void BM_md5_evp(benchmark::State &st) { evp_digest(st, EVP_md5()); }
BENCHMARK(BM_md5_evp);

void BM_sha3_256_own(benchmark::State &st)
{
  const auto &src = sample();
  uint8_t d[32];
  for (auto _ : st)
  {
    sha3_256_digest(src.data(), int64_t(src.size()), d);
    benchmark::DoNotOptimize(d);
  }
  set_bytes(st);
}
BENCHMARK(BM_sha3_256_own);

void BM_sha3_256_evp(benchmark::State &st) { evp_digest(st, EVP_sha3_256()); }
BENCHMARK(BM_sha3_256_evp);

void BM_sha256_wrapper(benchmark::State &st)
{
  const auto &src = sample();
  uint8_t d[32];
  for (auto _ : st)
  {
    sha256_digest(src.data(), int64_t(src.size()), d);
    benchmark::DoNotOptimize(d);
  }
  set_bytes(st);
}
BENCHMARK(BM_sha256_wrapper);

void BM_sha256_evp(benchmark::State &st) { evp_digest(st, EVP_sha256()); }
BENCHMARK(BM_sha256_evp);
} // namespace
