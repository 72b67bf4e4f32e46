/*
 * Tests the zstd wrappers end to end: one-shot calls, stream copies, pulling readers, compressing
 * and decompressing writers, dictionaries and the allocation hooks. Source bytes mostly come from
 * texty(), while frame_of() and unpack() give a one-shot path to check the streams with. The last
 * tests send damaged and intact frames through the five decoding paths of decodes(), where a
 * damaged one must not report success. The macro has to come before the includes, because zstd.h
 * declares the frame header type and its parser only when it is set.
 */
#define ZSTD_STATIC_LINKING_ONLY // frame header of a test frame
#include "stream_test_util.h"

#include <ioSys/tarsMemStreams.h>
#include <ioSys/tarsZstdIo.h>
#include <memory/tarsPhysAlloc.h>
#include <testing/logCapture.h>

// Every fifth byte is noise and the others spell a 14-character text with each character held for
// 3 positions: index 1 gives 'l', 3 gives 'a' and 43 gives 'l' again. Another seed changes the
// noise alone, which is enough to tell two sources apart.
static std::vector<uint8_t> texty(size_t n, uint32_t seed = 1)
{
  auto v = pattern_bytes(n, seed);
  for (size_t i = 0; i < n; i++)
    if (i % 5)
      v[i] = uint8_t("launcher pack "[(i / 3) % 14]);
  return v;
}

// A frame magic followed by a header with its reserved bit set.
static std::vector<uint8_t> bad_frame()
{
  std::vector<uint8_t> v = {0x28, 0xB5, 0x2F, 0xFD};
  // The fill starts at index 4, right behind the magic, so the header descriptor byte is 0xFF and
  // decoding fails before any content.
  v.resize(64, 0xFF);
  return v;
}

static std::vector<uint8_t> bytes_of(DynamicMemGeneralSaveCB &s) { return {s.data(), s.data() + s.size()}; }

static std::vector<uint8_t> frame_of(const std::vector<uint8_t> &src, int level = 3)
{
  std::vector<uint8_t> out(zstd_compress_bound(src.size()));
  size_t n = zstd_compress(out.data(), out.size(), src.data(), src.size(), level);
  EXPECT_FALSE(ZSTD_isError(n));
  out.resize(n);
  return out;
}

static std::vector<uint8_t> unpack(const std::vector<uint8_t> &frame, size_t size)
{
  // The 16 spare bytes let a frame that holds slightly more than expected show up as a longer
  // result instead of a size error. A decoding error gives an empty vector, which cannot match a
  // non-empty source.
  std::vector<uint8_t> out(size + 16);
  size_t n = zstd_decompress(out.data(), out.size(), frame.data(), frame.size());
  if (ZSTD_isError(n))
    return {};
  out.resize(n);
  return out;
}

TEST(ZstdSave, FinishCompletesTheFrameFlushDoesNot)
{
  DynamicMemGeneralSaveCB flushed(default_allocator, 0, 4096);
  {
    ZstdSaveCB z(flushed, 3);
    z.write("0123456789", 10);
    // The 10 bytes sit in the writer's input area and flush() leaves them there; a partly filled
    // area is compressed by finish().
    z.flush();
    EXPECT_EQ(z.getInputFill(), 10);
  }
  DynamicMemGeneralSaveCB plain(default_allocator, 0, 4096);
  {
    ZstdDecompressSaveCB d(plain);
    d.write(flushed.data(), int(flushed.size()));
    d.flush();
  }
  EXPECT_EQ(plain.size(), 0); // the 10 bytes never left the input area

  DynamicMemGeneralSaveCB out(default_allocator, 0, 4096);
  ZstdSaveCB z(out, 3);
  z.write("0123456789", 10);
  z.finish();
  auto got = unpack(bytes_of(out), 10);
  EXPECT_EQ(std::string(got.begin(), got.end()), "0123456789");
}

TEST(ZstdSave, BatchesWritesInto32KPieces)
{
  auto src = texty(100000);
  DynamicMemGeneralSaveCB out(default_allocator, 0, 65536);
  ZstdSaveCB z(out, 3);
  z.write(src.data(), 40000); // larger than the area: compressed directly
  EXPECT_EQ(z.getInputFill(), 0);
  z.write(src.data() + 40000, 20000);
  EXPECT_EQ(z.getInputFill(), 20000);
  z.write(src.data() + 60000, 20000); // tops the area up, keeps the rest
  // 20000 + 20000 = 40000: the 32768-byte area fills and is compressed, and 40000 - 32768 = 7232
  // bytes remain.
  EXPECT_EQ(z.getInputFill(), 7232);
  // 7232 + 20000 = 27232 still fits, so the last part of the data waits for finish().
  z.write(src.data() + 80000, 20000);
  z.finish();
  EXPECT_EQ(z.tell(), 0);
  EXPECT_EQ(unpack(bytes_of(out), src.size()), src);
}

TEST(ZstdStreamCopy, RoundTripLeavesSourceAfterTheFrame)
{
  auto src = texty(300000);
  // Size -1 means copy until the source runs dry; a real size is the number of bytes the source
  // must deliver.
  for (int64_t size : {int64_t(300000), int64_t(-1)})
  {
    InPlaceMemLoadCB in(src.data(), int(src.size()));
    DynamicMemGeneralSaveCB packed(default_allocator, 0, 65536);
    int64_t n = zstd_stream_compress_data(packed, in, size, 5);
    ASSERT_GT(n, 0);
    EXPECT_EQ(n, packed.size());
    EXPECT_EQ(unpack(bytes_of(packed), src.size()), src);

    auto file = bytes_of(packed);
    file.insert(file.end(), {'n', 'e', 'x', 't'});
    // The limit may be exact or cover the 4 bytes behind the frame. Either way decoding stops at
    // the frame's end and leaves the source there, so the next item can be read from it.
    for (int64_t c : {n, int64_t(file.size())})
    {
      InPlaceMemLoadCB fin(file.data(), int(file.size()));
      DynamicMemGeneralSaveCB plain(default_allocator, 0, 65536);
      EXPECT_EQ(zstd_stream_decompress_data(plain, fin, c), int64_t(src.size()));
      EXPECT_EQ(bytes_of(plain), src);
      EXPECT_EQ(fin.tell(), int(n));
    }
    InPlaceMemLoadCB fin(file.data(), int(file.size()));
    DynamicMemGeneralSaveCB plain(default_allocator, 0, 65536);
    EXPECT_EQ(zstd_stream_decompress_frame(plain, fin), int64_t(src.size()));
    EXPECT_EQ(fin.tell(), int(n));
  }
}

TEST(ZstdStreamCopy, ZeroSizeTruncationAndShortSourceFail)
{
  ErrorLogCapture log;
  InPlaceMemLoadCB empty(nullptr, 0);
  DynamicMemGeneralSaveCB out(default_allocator, 0, 4096);
  EXPECT_EQ(zstd_stream_decompress_data(out, empty, 0), -1);
  EXPECT_TRUE(log.has("compressed size can not be zero, that's an error"));

  auto frame = frame_of(texty(200000));
  InPlaceMemLoadCB cut(frame.data(), int(frame.size()) / 2);
  EXPECT_EQ(zstd_stream_decompress_data(out, cut, int64_t(frame.size())), -1);
  InPlaceMemLoadCB cut2(frame.data(), int(frame.size()) / 2);
  EXPECT_EQ(zstd_stream_decompress_frame(out, cut2), -1);

  auto src = texty(1000);
  // The source has 500 of the 1000 bytes asked for; the result is negative instead of a smaller
  // frame that looks complete.
  InPlaceMemLoadCB shorter(src.data(), 500);
  EXPECT_LT(zstd_stream_compress_data(out, shorter, 1000, 3), 0); // fewer bytes than promised
}

TEST(ZstdStreamCopy, OneShotCopyAndWindowLog)
{
  auto src = texty(70000);
  InPlaceMemLoadCB in(src.data(), int(src.size()));
  DynamicMemGeneralSaveCB out(default_allocator, 0, 4096);
  int n = zstd_compress_data(out, in, int(src.size()), 9, 20);
  EXPECT_EQ(n, int(out.size()));
  EXPECT_EQ(unpack(bytes_of(out), src.size()), src);
  InPlaceMemLoadCB short_in(src.data(), 10);
  // The source's own exception passes through the copy function: 10 bytes cannot fill a read of
  // 11.
  EXPECT_EQ(LOAD_ERROR(zstd_compress_data(out, short_in, 11, 3)), "read error");

  ErrorLogCapture log;
  uint8_t tiny[4];
  EXPECT_TRUE(ZSTD_isError(zstd_compress(tiny, sizeof(tiny), src.data(), src.size(), 3)));
  EXPECT_TRUE(log.has("%s err=%08X %s srcSz=%d"));
}

TEST(ZstdLoad, MemReaderServesTinyReads)
{
  auto src = texty(50000);
  auto frame = frame_of(src);
  ZstdLoadFromMemCB z(frame.data(), int(frame.size()));
  std::vector<uint8_t> got(src.size());
  for (size_t i = 0; i < 1000; i++)
    z.read(&got[i], 1);
  // 1000 bytes read plus 9000 skipped puts the reader at 10000, and 40000 more reach the end at
  // 50000. The skipped part of got stays zero, hence the two separate comparisons.
  z.seekRel(9000);
  z.read(&got[10000], 40000);
  EXPECT_TRUE(std::equal(got.begin(), got.begin() + 1000, src.begin()));
  EXPECT_TRUE(std::equal(got.begin() + 10000, got.end(), src.begin() + 10000));
  char c;
  EXPECT_EQ(z.tryRead(&c, 1), 0);
}

TEST(ZstdLoad, StreamReaderPastTheEndAndSourcePosition)
{
  auto src = texty(100000);
  auto file = frame_of(src);
  int n = int(file.size());
  file.insert(file.end(), 100, 'x');
  for (int size : {n, 0x7FFFFFFF})
  {
    InPlaceMemLoadCB mem(file.data(), int(file.size()));
    ZstdLoadCB z(mem, size);
    // Ten extra bytes keep the request above zero when all the content is in, so the 0 that ends
    // the loop means end of data, not an empty request.
    std::vector<uint8_t> got(src.size() + 10);
    EXPECT_EQ(z.tryRead(got.data(), 1000), 1000);
    int done = 1000;
    while (int k = z.tryRead(got.data() + done, int(got.size()) - done))
      done += k;
    EXPECT_EQ(done, int(src.size()));
    got.resize(src.size());
    EXPECT_EQ(got, src);
    EXPECT_TRUE(z.finishReading());
    // The 100 bytes behind the frame stay unread, even when the size is unknown.
    EXPECT_EQ(mem.tell(), n) << size;
  }
  InPlaceMemLoadCB mem(file.data(), n);
  ZstdLoadCB z(mem, n);
  std::vector<uint8_t> got(src.size() + 1);
  ErrorLogCapture log;
  EXPECT_EQ(LOAD_ERROR(z.read(got.data(), int(got.size()))), "Zstd read error");
  EXPECT_TRUE(log.has("Zstd read error: rd_sz=%d != size=%d, encDataBuf=%p,%d encDataPos=%d"));
  z.stopIO();
  EXPECT_EQ(z.getTargetName(), nullptr);
}

TEST(ZstdLoad, CorruptFrameFailsSoftly)
{
  auto frame = bad_frame();
  ErrorLogCapture log;
  ZstdLoadFromMemCB z(frame.data(), int(frame.size()));
  std::vector<uint8_t> got(50000);
  EXPECT_EQ(LOAD_ERROR(z.read(got.data(), int(got.size()))), "Zstd read error");
  EXPECT_TRUE(log.has("zstd error %d (%s) in %s\nsource: '%s'"));

  auto cut = frame_of(texty(50000));
  // Twenty bytes cover the 4-byte checksum and 16 bytes before it, so the content itself is
  // incomplete.
  cut.resize(cut.size() - 20);
  InPlaceMemLoadCB mem(cut.data(), int(cut.size()));
  ZstdLoadCB zc(mem, int(cut.size()));
  EXPECT_EQ(LOAD_ERROR(zc.read(got.data(), int(got.size()))), "Zstd read error");
}

TEST(ZstdLoadDeath, FatalFlagStopsOnCorruptFrame)
{
  // A fresh process: earlier tests of this program leave threads and
  // asynchronous I/O behind that a plain fork would not carry over.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto junk = bad_frame();
  // Without the fatal flag the same frame only makes read() throw; with it the process must exit
  // with code 1 and print the error.
  EXPECT_EXIT(
    {
      ZstdLoadFromMemCB z(junk.data(), int(junk.size()));
      z.setFatalErrors(true);
      char buf[16];
      z.tryRead(buf, 16);
    },
    testing::ExitedWithCode(1), "zstd error");
}

TEST(ZstdDecompressSave, MultiFrameTakesBothFrames)
{
  auto a = texty(30000, 1), b = texty(20000, 2);
  auto two = frame_of(a);
  auto fb = frame_of(b);
  two.insert(two.end(), fb.begin(), fb.end());
  // With multi set, both frames come out one after the other. Without it, output stops after the
  // first frame, the second is dropped, and finish() still returns true.
  for (bool multi : {true, false})
  {
    DynamicMemGeneralSaveCB out(default_allocator, 0, 65536);
    ZstdDecompressSaveCB z(out, nullptr, false, multi);
    z.write(two.data(), int(two.size()));
    EXPECT_TRUE(z.finish());
    auto want = a;
    if (multi)
      want.insert(want.end(), b.begin(), b.end());
    EXPECT_EQ(bytes_of(out), want) << multi;
  }
  // Piece by piece as well.
  DynamicMemGeneralSaveCB out(default_allocator, 0, 65536);
  ZstdDecompressSaveCB z(out, nullptr, true, true);
  // A 333-byte piece can hold the end of one frame and the start of the next, so the decoder must
  // go on with the rest of the same piece.
  for (size_t at = 0; at < two.size(); at += 333)
    z.write(two.data() + at, int(std::min<size_t>(333, two.size() - at)));
  EXPECT_TRUE(z.finish());
  EXPECT_EQ(out.size(), int64_t(a.size() + b.size()));
}

TEST(ZstdDecompressSave, CorruptDataSetsFailed)
{
  auto frame = bad_frame();
  ErrorLogCapture log;
  DynamicMemGeneralSaveCB out(default_allocator, 0, 65536);
  ZstdDecompressSaveCB z(out);
  z.write(frame.data(), int(frame.size()));
  // The error does not leave write() as an exception; it is kept in the stream and makes finish()
  // return false.
  EXPECT_TRUE(z.isFailed());
  EXPECT_FALSE(z.finish());
  EXPECT_TRUE(log.has("Zstd decode error: %08X %s, processedIn: %d, processedOut: %d"));
}

TEST(ZstdDict, TrainedDictionaryRoundTripsByReference)
{
  std::vector<uint8_t> samples;
  std::vector<size_t> sizes;
  // Training needs many similar samples, stored back to back with their lengths in sizes. The
  // modulo values repeat some fields while the size field differs in each sample, so the shared
  // text stands out.
  for (int i = 0; i < 400; i++)
  {
    std::string s = "{\"project\":\"game" + std::to_string(i % 17) + "\",\"version\":\"1." + std::to_string(i) +
                    "\",\"files\":[\"content/pkg_" + std::to_string(i * 7 % 31) + ".vromfs.bin\"],\"size\":" +
                    std::to_string(i * 7919) + "}";
    samples.insert(samples.end(), s.begin(), s.end());
    sizes.push_back(s.size());
  }
  std::vector<uint8_t> dict(16384);
  size_t dn = zstd_train_dict(dict.data(), dict.size(), 3, samples.data(), samples.size(), 0, sizes.data(),
    unsigned(sizes.size()));
  ASSERT_GT(dn, 0u);
  // dn is the real size, which may be below the 16384 offered. From here on dict must keep its
  // place and content until cd and dd are destroyed, as they refer to its bytes instead of a copy.
  dict.resize(dn);
  EXPECT_EQ(zstd_create_cdict(dict.data(), 0, 3), nullptr);

  ZSTD_CDict *cd = zstd_create_cdict(dict.data(), dict.size(), 3, true);
  ZSTD_DDict *dd = zstd_create_ddict(dict.data(), dict.size(), true);
  ZSTD_CCtx *cc = zstd_create_cctx();
  ZSTD_DCtx *dc = zstd_create_dctx(true);
  std::string msg = "{\"project\":\"game3\",\"version\":\"1.77\",\"files\":[\"content/pkg_9.vromfs.bin\"]}";
  std::vector<uint8_t> packed(zstd_compress_bound(msg.size()));
  size_t pn = zstd_compress_with_dict(cc, packed.data(), packed.size(), msg.data(), msg.size(), cd);
  ASSERT_FALSE(ZSTD_isError(pn));
  EXPECT_LT(pn, frame_of(std::vector<uint8_t>(msg.begin(), msg.end())).size());
  std::vector<char> back(msg.size());
  EXPECT_EQ(zstd_decompress_with_dict(dc, back.data(), back.size(), packed.data(), pn, dd), msg.size());
  EXPECT_EQ(std::string(back.begin(), back.end()), msg);
  ZSTD_frameHeader head;
  ASSERT_EQ(ZSTD_getFrameHeader(&head, packed.data(), pn), 0u);
  EXPECT_TRUE(head.checksumFlag);
  EXPECT_NE(head.dictID, 0u);
  // The last byte belongs to the checksum, so the content decodes and the comparison with the hash
  // is what fails.
  packed[pn - 1] ^= 1; // the checksum no longer fits
  EXPECT_TRUE(ZSTD_isError(zstd_decompress_with_dict(dc, back.data(), back.size(), packed.data(), pn, dd)));
  // The context is free for a frame without the dictionary afterwards.
  pn = zstd_compress_with_dict(cc, packed.data(), packed.size(), msg.data(), msg.size(), nullptr);
  ASSERT_FALSE(ZSTD_isError(pn));
  // Without a dictionary the frame names none, so its dictionary ID is 0 although the same context
  // used one before.
  EXPECT_EQ(ZSTD_getDictID_fromFrame(packed.data(), pn), 0u);

  // Streams with the same dictionaries.
  InPlaceMemLoadCB in(msg.data(), int(msg.size()));
  DynamicMemGeneralSaveCB sp(default_allocator, 0, 4096);
  ASSERT_GT(zstd_stream_compress_data_with_dict(sp, in, int64_t(msg.size()), 3, cd), 0);
  InPlaceMemLoadCB pin(sp.data(), int(sp.size()));
  DynamicMemGeneralSaveCB plain(default_allocator, 0, 4096);
  EXPECT_EQ(zstd_stream_decompress_data_with_dict(plain, pin, sp.size(), dd), int64_t(msg.size()));
  ZstdLoadFromMemCB rd(sp.data(), int(sp.size()), dd);
  std::vector<char> viaLoad(msg.size());
  rd.read(viaLoad.data(), int(viaLoad.size()));
  EXPECT_EQ(std::string(viaLoad.begin(), viaLoad.end()), msg);

  zstd_destroy_cctx(cc);
  zstd_destroy_dctx(dc);
  zstd_destroy_cdict(cd);
  zstd_destroy_ddict(dd);
}

// Records which entry point served each request.
class RecordingAlloc final : public IMemAlloc
{
public:
  int allocs = 0, tryAllocs = 0, frees = 0;
  // Makes tryAlloc() return null, as an allocator without room would, which forces the page path.
  bool refuseTry = false;
  void destroy() override {}
  bool isFull() override { return false; }
  size_t getSize(void *p) override { return default_allocator->getSize(p); }
  void *alloc(size_t n) override
  {
    allocs++;
    return default_allocator->alloc(n);
  }
  void *tryAlloc(size_t n) override
  {
    tryAllocs++;
    return refuseTry ? nullptr : default_allocator->tryAlloc(n);
  }
  void *allocAligned(size_t n, size_t a) override { return default_allocator->allocAligned(n, a); }
  bool resizeInplace(void *, size_t) override { return false; }
  void *realloc(void *p, size_t n) override { return default_allocator->realloc(p, n); }
  void free(void *p) override
  {
    frees++;
    default_allocator->free(p);
  }
  void freeAligned(void *p) override { default_allocator->freeAligned(p); }
};

TEST(ZstdMemory, LargeBlocksTryFirstThenTakePages)
{
  RecordingAlloc rec;
  // The limit is 524272, 16 bytes under 512 KiB (524288 - 16). One byte less goes to alloc(), the
  // limit itself to tryAlloc(), where a null result still leaves the pages to fall back on.
  void *small = zstd_alloc_hook(&rec, 524271);
  EXPECT_EQ(rec.allocs, 1);
  EXPECT_EQ(rec.tryAllocs, 0);
  void *large = zstd_alloc_hook(&rec, 524272);
  EXPECT_EQ(rec.allocs, 1);
  EXPECT_EQ(rec.tryAllocs, 1);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(large) % 16, 0u);
  memset(large, 1, 524272);
  zstd_free_hook(&rec, small);
  zstd_free_hook(&rec, large);
  EXPECT_EQ(rec.frees, 2);

  rec.refuseTry = true;
  // Measured before the request so the test sees just this block's pages, which must be gone again
  // after the free hook.
  size_t mapped = phys_get_mapped_size();
  void *paged = zstd_alloc_hook(&rec, 1 << 20);
  EXPECT_GE(phys_get_mapped_size(), mapped + (1 << 20));
  memset(paged, 2, 1 << 20);
  zstd_free_hook(&rec, paged);
  EXPECT_EQ(phys_get_mapped_size(), mapped);
  EXPECT_EQ(rec.frees, 2); // pages go back to the system, not the allocator
}

// Every decoding path over one damaged frame: true only when it claimed
// success, with the bytes it produced in `got`.
static bool decodes(const std::vector<uint8_t> &frame, size_t size, std::vector<uint8_t> &got, int path)
{
  // Cleared each time so bytes from an earlier path cannot pass for this one's output.
  got.assign(size, 0);
  switch (path)
  {
    case 0: // one shot
    {
      got.resize(size + 16);
      size_t n = zstd_decompress(got.data(), got.size(), frame.data(), frame.size());
      got.resize(ZSTD_isError(n) ? 0 : n);
      return !ZSTD_isError(n);
    }
    case 1: // exactly the content size from memory
    case 2: // exactly the content size from a stream range, in small input pieces
    {
      InPlaceMemLoadCB mem(frame.data(), int(frame.size()));
      ZstdLoadCB range(mem, int(frame.size()));
      ZstdLoadFromMemCB whole(frame.data(), int(frame.size()));
      IGenLoad &z = path == 1 ? static_cast<IGenLoad &>(whole) : range;
      try
      {
        // An exact read can succeed before the checksum has been seen, so finishReading() decides
        // the result.
        z.read(got.data(), int(size));
      }
      catch (const IGenLoad::LoadException &)
      {
        return false;
      }
      // The reader has all it asked for; the frame must still end whole.
      return z.finishReading();
    }
    case 3: // stream to stream
    case 4: // written into a decompressing stream
    {
      InPlaceMemLoadCB in(frame.data(), int(frame.size()));
      DynamicMemGeneralSaveCB out(default_allocator, 0, 65536);
      bool ok;
      if (path == 3)
        ok = zstd_stream_decompress_data(out, in, int64_t(frame.size())) >= 0;
      else
      {
        ZstdDecompressSaveCB z(out);
        z.write(frame.data(), int(frame.size()));
        ok = z.finish();
      }
      got = bytes_of(out);
      return ok;
    }
  }
  return false;
}

TEST(ZstdDamage, DamagedCopiesOfOurFramesFailAndNeverGiveWrongBytes)
{
  // Larger than one reader input area, so the checksum arrives in a later piece.
  auto src = texty(100000, 7);
  // Three writers build a frame from the same source, so a way of writing that leaves out the
  // checksum would show.
  std::vector<std::pair<const char *, std::vector<uint8_t>>> writers;
  writers.emplace_back("one shot", frame_of(src));
  {
    DynamicMemGeneralSaveCB out(default_allocator, 0, 65536);
    ZstdSaveCB z(out, 3);
    z.write(src.data(), int(src.size()));
    z.finish();
    writers.emplace_back("save stream", bytes_of(out));
  }
  {
    InPlaceMemLoadCB in(src.data(), int(src.size()));
    DynamicMemGeneralSaveCB out(default_allocator, 0, 65536);
    ASSERT_GT(zstd_stream_compress_data(out, in, -1, 3), 0);
    writers.emplace_back("stream copy", bytes_of(out));
  }
  ErrorLogCapture log;
  for (auto &[writer, frame] : writers)
  {
    std::vector<uint8_t> got;
    // The undamaged frame must pass on all five paths first, or the failures below would prove
    // nothing.
    for (int path = 0; path < 5; path++)
      ASSERT_TRUE(decodes(frame, src.size(), got, path) && got == src) << writer << " path " << path;
    // 57 copies, each with one byte changed, spread over the whole frame from
    // its header to its checksum.
    for (int copy = 0; copy < 57; copy++)
    {
      auto bad = frame;
      // Spreads the positions evenly: in a frame of 5601 bytes, copy 1 changes index 100, copy 55
      // index 5500 and copy 56 the last, 5600.
      size_t at = copy == 56 ? bad.size() - 1 : copy * (bad.size() - 1) / 56;
      // The mask runs from 0x5A to 0x92 and is never 0, so the byte does change.
      bad[at] ^= uint8_t(0x5A + copy);
      for (int path = 0; path < 5; path++)
        EXPECT_FALSE(decodes(bad, src.size(), got, path))
          << writer << " copy " << copy << " at " << at << " path " << path << (got == src ? " (right bytes)" : "");
    }
    // Cut short: inside the checksum, the whole checksum, into the data. A
    // reader that has every byte of the content still fails the frame.
    for (size_t cut : {1, 4, 8})
      for (int path = 0; path < 5; path++)
      {
        // The checksum is the last 4 bytes: cutting 1 leaves 3 of them, 4 removes it, and 8 takes
        // 4 bytes before it too.
        const std::vector<uint8_t> shorter(frame.begin(), frame.end() - ptrdiff_t(cut));
        EXPECT_FALSE(decodes(shorter, src.size(), got, path)) << writer << " cut by " << cut << " path " << path;
      }
  }
  EXPECT_TRUE(log.has("Zstd frame ended short: encDataBuf=%p,%d encDataPos=%d, source: '%s'"));
}

TEST(ZstdDamage, FramesWithoutChecksumStillRead)
{
  // As written before every frame carried a checksum.
  auto src = texty(60000, 3);
  std::vector<uint8_t> frame(ZSTD_compressBound(src.size()));
  // Calls the zstd library directly, since its simple function adds no checksum while
  // zstd_compress() does, as the end of the test shows.
  frame.resize(ZSTD_compress(frame.data(), frame.size(), src.data(), src.size(), 3));
  ZSTD_frameHeader head;
  ASSERT_EQ(ZSTD_getFrameHeader(&head, frame.data(), frame.size()), 0u);
  ASSERT_FALSE(head.checksumFlag);
  std::vector<uint8_t> got;
  for (int path = 0; path < 5; path++)
    EXPECT_TRUE(decodes(frame, src.size(), got, path) && got == src) << path;

  auto ours = frame_of(src);
  ASSERT_EQ(ZSTD_getFrameHeader(&head, ours.data(), ours.size()), 0u);
  EXPECT_TRUE(head.checksumFlag);
}
