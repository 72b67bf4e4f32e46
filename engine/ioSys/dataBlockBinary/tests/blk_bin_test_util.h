/*
 * Turns blocks into dump bytes and dump bytes back into blocks, all in memory, so that tests can
 * compare the two. The save helpers write into a SavedBytes and return its content as a string.
 * load_bytes wraps such a string in a memory stream and hands it to a StreamLoad, which calls the
 * binary loader and keeps its results. ReportCapture works beside them and gathers error texts
 * while it lives.
 */
#pragma once
#include "../../dataBlock/tests/blk_test_util.h"
#include "../../streams/tests/stream_test_util.h"

#include <ioSys/tarsBlkBinary.h>
#include <ioSys/tarsDataBlock.h>
#include <ioSys/tarsMemStreams.h>
#include <memory/tarsMemBase.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

// Collects the block reports of this thread while alive.
struct ReportCapture : DataBlock::IErrorReporterPipe
{
  std::vector<std::string> texts;
  // The reporter to put back at the end, so nested captures must be destroyed in reverse order of
  // creation.
  DataBlock::IErrorReporterPipe *prev = nullptr;
  ReportCapture() { DataBlock::installErrorReporter(this, prev); }
  ~ReportCapture() { DataBlock::restoreErrorReporter(prev); }
  void reportError(const char *text, bool) override { texts.push_back(text ? text : ""); }
  bool has(const std::string &part) const
  {
    for (const std::string &t : texts)
      if (t.find(part) != std::string::npos)
        return true;
    return false;
  }
};

inline std::string bytes_of(const std::vector<int> &v)
{
  std::string s;
  for (int b : v)
    s += char(uint8_t(b));
  return s;
}

inline std::string hex_of(const std::string &s)
{
  std::string out;
  char buf[4];
  // Plain char may be signed, and 0x80 would then print as FFFFFF80 and be cut off by buf.
  for (unsigned char c : s)
  {
    snprintf(buf, sizeof(buf), "%02X ", c);
    out += buf;
  }
  if (!out.empty())
    out.pop_back();
  return out;
}

// Everything a save stream received.
struct SavedBytes
{
  DynamicMemGeneralSaveCB cwr{engine_allocator};
  // The length is passed because dumps contain zero bytes.
  std::string str() const { return std::string((const char *)cwr.data(), size_t(cwr.size())); }
};

inline std::string save_label1(const DataBlock &b)
{
  SavedBytes s;
  EXPECT_TRUE(b.saveBinary(s.cwr));
  return s.str();
}

inline std::string save_label6(const DataBlock &b)
{
  SavedBytes s;
  EXPECT_TRUE(b.saveBinarySharedParams(s.cwr));
  return s.str();
}

// Memory that does not tell its size, as compressed and piped streams do.
class SizelessLoad : public InPlaceMemLoadCB
{
public:
  using InPlaceMemLoadCB::InPlaceMemLoadCB;
  int64_t getTargetDataSize() override { return -1; }
  tars::Span<const uint8_t> getTargetMemData() override { return {}; }
  const char *getTargetName() override { return "sizeless.blk"; }
};

// The stream load as the block's loadFromStream runs it: text counts as a
// failure here (its loader is elsewhere) and is flagged in `was_text`.
struct StreamLoad
{
  bool result = false;
  bool wasText = false;
  BlkStreamHead head{};

  // Callback for the loader; ctx is the file name given to run. A nested load fills its own
  // StreamLoad, so the outer head and result are not overwritten here.
  static bool reload(void *ctx, DataBlock &blk, IGenLoad &crd, int)
  {
    StreamLoad inner;
    bool settled = datablock_load_binary_from_stream(blk, crd, (const char *)ctx, inner.head, inner.result, reload, ctx);
    return settled && inner.result;
  }
  bool run(DataBlock &blk, IGenLoad &crd, const char *name = "test.blk")
  {
    wasText = !datablock_load_binary_from_stream(blk, crd, name, head, result, reload, (void *)name);
    return !wasText && result;
  }
  bool run(DataBlock &blk, const std::string &bytes, const char *name = "test.blk")
  {
    InPlaceMemLoadCB crd(bytes.data(), int(bytes.size()));
    return run(blk, crd, name);
  }
};

inline bool load_bytes(DataBlock &blk, const std::string &bytes, const char *name = "test.blk")
{
  return StreamLoad().run(blk, bytes, name);
}
