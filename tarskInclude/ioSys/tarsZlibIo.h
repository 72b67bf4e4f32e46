#pragma once
// zlib behind the stream interfaces, in the zlib format (header and
// Adler-32 trailer) or as raw deflate data, chosen per stream.
//   ZlibLoadCB / BufferedZlibLoadCB  inflate a compressed range of another input stream
//   ZlibSaveCB                       deflates what is written into another output stream
//   ZlibDecompressSaveCB             inflates what is written into another output stream
// Decoding errors of the readers are soft unless asked otherwise: the read
// gives -1 or falls short and the error is logged. With fatal errors on they
// end the program through the fatal path. The deflate side is always fatal:
// it only ever sees our own data.
#include <ioSys/tarsGenIo.h>

#include <zlib.h>

class ZlibLoadCB : public IGenLoad
{
public:
  static constexpr int IN_BUF_SIZE = 16384;
  // A compressed size above this means "up to the end of the data": the
  // stream gives back what it read beyond it on finishReading.
  static constexpr int UNKNOWN_SIZE_LIMIT = 0x70000000;

  ZlibLoadCB() = default;
  ZlibLoadCB(IGenLoad &source, int compressed_size, bool raw = false) { open(source, compressed_size, raw); }
  ~ZlibLoadCB() override;
  ZlibLoadCB(const ZlibLoadCB &) = delete;
  ZlibLoadCB &operator=(const ZlibLoadCB &) = delete;

  void open(IGenLoad &source, int compressed_size, bool raw = false);
  void close();
  void setFatalErrors(bool on) { fatalErrors = on; }

  bool finishReading() override;
  // Throws "ZLIB read error" (offset -1) on a short read; later reads deliver nothing.
  void read(void *ptr, int size) override;
  // -1 when the very first inflate step failed.
  int tryRead(void *ptr, int size) override;
  int tell() override { return 0; }
  void seekTo(int) override {}
  // Forward only: reads and drops the bytes.
  void seekRel(int ofs) override;
  const char *getTargetName() override { return source ? source->getTargetName() : nullptr; }
  int beginBlock(unsigned * = nullptr) override { return 0; }
  void endBlock() override {}
  int getBlockLength() override { return 0; }
  int getBlockRest() override { return 0; }
  int getBlockLevel() override { return 0; }

  bool isEnded() const { return ended; }

protected:
  // One inflate into dst: bytes delivered, 0 at the end, -1 on failure.
  int inflateStep(void *dst, int n);

private:
  bool refillInput();
  void releaseInflater();

  bool ended = false;
  bool inited = false;
  bool raw = false;
  bool fatalErrors = false;
  IGenLoad *source = nullptr;
  int remaining = 0;
  z_stream strm = {};
  uint8_t inBuf[IN_BUF_SIZE];
};

// For many tiny reads: inflates through a 4 KB buffer.
class BufferedZlibLoadCB : public ZlibLoadCB
{
public:
  static constexpr int OUT_BUF_SIZE = 4096;
  using ZlibLoadCB::ZlibLoadCB;
  ~BufferedZlibLoadCB() override = default;

  void read(void *ptr, int size) override;
  int tryRead(void *ptr, int size) override;

private:
  uint8_t outBuf[OUT_BUF_SIZE];
  int outPos = 0;
  int outAvail = 0;
};

class ZlibDeflater;

class ZlibSaveCB : public IGenSave
{
public:
  // Level 0..9 (or Z_DEFAULT_COMPRESSION).
  ZlibSaveCB(IGenSave &dest, int level, bool raw = false);
  // A stream that was written to must be finished first.
  ~ZlibSaveCB() override;
  ZlibSaveCB(const ZlibSaveCB &) = delete;
  ZlibSaveCB &operator=(const ZlibSaveCB &) = delete;

  void write(const void *ptr, int size) override;
  int tell() override { return 0; }
  void seekTo(int) override {}
  void seekToEnd(int = 0) override {}
  const char *getTargetName() override { return dest ? dest->getTargetName() : nullptr; }
  void beginBlock() override {}
  void endBlock(unsigned = 0) override {}
  int getBlockLevel() override { return 0; }
  // Sync flush, then the destination's flush.
  void flush() override;
  void syncFlush();
  // Completes the compressed data; call once after the last write.
  void finish();
  // Compressed over uncompressed bytes; 0 before any write.
  float getCompressionRatio() const;

private:
  IGenSave *dest;
  ZlibDeflater *deflater;
  bool finished = false;
};

class ZlibDecompressSaveCB : public IGenSave
{
public:
  static constexpr int OUT_BUF_SIZE = 16384;

  ZlibDecompressSaveCB(IGenSave &dest, bool raw = false, bool fatal_errors = false);
  ~ZlibDecompressSaveCB() override;
  ZlibDecompressSaveCB(const ZlibDecompressSaveCB &) = delete;
  ZlibDecompressSaveCB &operator=(const ZlibDecompressSaveCB &) = delete;

  // Bytes after the end of the compressed data are ignored.
  void write(const void *ptr, int size) override;
  int tell() override { return 0; }
  void seekTo(int) override {}
  void seekToEnd(int = 0) override {}
  const char *getTargetName() override { return dest ? dest->getTargetName() : nullptr; }
  void beginBlock() override {}
  void endBlock(unsigned = 0) override {}
  int getBlockLevel() override { return 0; }
  void flush() override;
  // True when the compressed data ended cleanly. Truncated data logs (or,
  // with fatal errors, ends the program with) "zlib error -3 in finish".
  bool finish();

  bool isEnded() const { return ended; }
  bool isFailed() const { return failed; }

private:
  bool inflateStep();

  IGenSave *dest;
  bool ended = false;
  bool failed = false;
  bool fatalErrors;
  z_stream strm = {};
  uint8_t outBuf[OUT_BUF_SIZE];
};

// Deflates `size` bytes of `source` in the zlib format into `dest`; a
// source that runs short ends the data early. The compressed byte count.
int zlib_compress_data(IGenSave &dest, int level, IGenLoad &source, int size);
