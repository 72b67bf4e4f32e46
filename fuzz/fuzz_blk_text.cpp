// The configuration text parser on outside text: no input may crash, hang,
// read outside its buffer or end the process. Includes are served from the
// include name itself (as a "b64://" payload of the file layer), so the
// splicing runs without touching the disk. Whatever parses must print as
// text that parses again.
#include <ioSys/tarsDataBlock.h>
#include <ioSys/tarsMemStreams.h>

#include <cstdint>
#include <cstring>
#include <string>

namespace
{
std::string base64(const std::string &in)
{
  static const char abc[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  for (; i + 2 < in.size(); i += 3)
  {
    uint32_t v = uint32_t(uint8_t(in[i])) << 16 | uint32_t(uint8_t(in[i + 1])) << 8 | uint8_t(in[i + 2]);
    for (int s = 18; s >= 0; s -= 6)
      out += abc[(v >> s) & 63];
  }
  if (i < in.size())
  {
    uint32_t v = uint32_t(uint8_t(in[i])) << 16 | (i + 1 < in.size() ? uint32_t(uint8_t(in[i + 1])) << 8 : 0);
    out += abc[(v >> 18) & 63];
    out += abc[(v >> 12) & 63];
    out += i + 1 < in.size() ? abc[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

// "include 'a:i=1'" includes the text a:i=1; '|' stands for a line break.
struct NameIsContent : DataBlock::IIncludeFileResolver
{
  bool resolveIncludeFile(std::string &name) override
  {
    std::string text = name;
    for (char &c : text)
      if (c == '|')
        c = '\n';
    name = "b64://" + base64(text);
    return true;
  }
};
NameIsContent resolver;
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  if (size < 1 || size > 65536)
    return 0;
  dblk::disableFatalErrors();
  DataBlock::setIncludeResolver(&resolver);
  // The first byte picks the parse switches.
  uint8_t sel = data[0];
  DataBlock::parseCommentsAsParams = sel & 1;
  DataBlock::acceptUntypedParams = sel & 2;
  DataBlock::parseOverridesNotApply = sel & 4;
  DataBlock::parseOverridesIgnored = sel & 8;
  DataBlock::parseIncludesAsParams = sel & 16;
  allowVarTypeChange = sel & 32;

  DataBlock blk;
  blk.setFlags(blk.getFlags() | DataBlock::ROBUST_LOAD | DataBlock::ROBUST_OPS);
  const char *text = reinterpret_cast<const char *>(data + 1);
  bool ok;
  if (sel & 64)
  {
    InPlaceMemLoadCB crd(text, int(size - 1));
    ok = blk.loadFromStream(crd, "fuzz.blk", nullptr, unsigned(size - 1));
  }
  else
    ok = blk.loadText(text, int(size - 1), "fuzz.blk");

  DynamicMemGeneralSaveCB out(default_allocator, 0, 4096);
  if (!blk.saveToTextStream(out))
    __builtin_trap();
  bool whole = blk.printToTextStreamLimited(out, sel >> 4, sel & 3, 0);
  (void)whole;
  if (ok && !DataBlock::parseOverridesNotApply && !allowVarTypeChange)
  {
    DynamicMemGeneralSaveCB again(default_allocator, 0, 4096);
    blk.saveToTextStreamCompact(again);
    DataBlock back;
    back.setFlags(back.getFlags() | DataBlock::ROBUST_OPS);
    DataBlock::parseIncludesAsParams = true;
    if (!back.loadText((const char *)again.data(), int(again.size()), "again.blk"))
      __builtin_trap();
  }
  return 0;
}
