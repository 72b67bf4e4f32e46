#pragma once
// Helpers for the text-form tests: captured log lines with their arguments
// filled in, a reporter pipe, text round trips through memory streams.
#include <debug/tarsLog.h>
#include <testing/logCapture.h>
#include <ioSys/tarsDataBlock.h>
#include <ioSys/tarsMemStreams.h>
#include <util/tarsSafeArg.h>

#include <string>
#include <vector>

struct CollectPipe : DataBlock::IErrorReporterPipe
{
  std::vector<std::string> got;
  void reportError(const char *text, bool) override { got.emplace_back(text); }
};

struct ScopedPipe
{
  DataBlock::IErrorReporterPipe *prev = nullptr;
  explicit ScopedPipe(DataBlock::IErrorReporterPipe &p) { DataBlock::installErrorReporter(&p, prev); }
  ~ScopedPipe() { DataBlock::restoreErrorReporter(prev); }
};

// The launcher's switches: block errors are logged, not fatal.
struct NonFatalBlkErrors
{
  NonFatalBlkErrors() { dblk::disableFatalErrors(); }
  ~NonFatalBlkErrors() { dblk::enableFatalErrors(); }
};

inline bool parse_text(DataBlock &b, const std::string &text, const char *name = "test.blk")
{
  return b.loadText(text.data(), int(text.size()), name);
}

inline std::string to_text(const DataBlock &b, bool compact = false)
{
  DynamicMemGeneralSaveCB out(default_allocator, 0, 4096);
  if (!(compact ? b.saveToTextStreamCompact(out) : b.saveToTextStream(out)))
    return "<failed>";
  return std::string((const char *)out.data(), size_t(out.size()));
}

// Restores a process-wide parse switch at the end of a scope.
struct SwitchScope
{
  bool &sw;
  bool old;
  SwitchScope(bool &s, bool v) : sw(s), old(s) { sw = v; }
  ~SwitchScope() { sw = old; }
};
