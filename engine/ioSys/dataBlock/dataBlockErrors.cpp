// Block error reports: build the text, then pipe, fatal path or error log.
#include "dataBlockShared.h"

#include <debug/tarsFatal.h>
#include <debug/tarsLog.h>
#include <memory/tarsMemBase.h>
#include <util/tarsSafeArg.h>

#include <cstring>

// Turns problems met while loading or querying a block into one message and delivers it. The
// report functions check the block's robust flags, choose whether their kind of problem is fatal
// and hand the text through report_fmt to blk_report. There a pipe installed on the current thread
// takes it; without one it goes to the fatal handler or the error log. A pipe also brings back
// reports that a robust flag would otherwise silence. The long string warning stands apart: it
// goes straight to the log and ignores the pipe.
bool allowVarTypeChange = false;

namespace dblk
{
bool fatalOnFileError = true;
bool fatalOnParseError = true;
bool fatalOnTypeClash = true;
bool fatalOnMissingParam = true;
// Starts off and is left alone by enableFatalErrors and disableFatalErrors, so it has to be set
// directly.
bool fatalOnWrongType = false;

void enableFatalErrors() { fatalOnFileError = fatalOnParseError = fatalOnTypeClash = fatalOnMissingParam = true; }
void disableFatalErrors()
{
  fatalOnFileError = fatalOnParseError = fatalOnTypeClash = fatalOnMissingParam = false;
}
} // namespace dblk

namespace
{
// Held per thread, so a pipe installed by one loading thread does not catch the reports of
// another.
thread_local DataBlock::IErrorReporterPipe *tls_pipe = nullptr;

template <typename... A>
void report_fmt(bool fatal, const char *format, const A &...args)
{
  SafeArgArray<A...> arr(args...);
  // The text is formatted twice, first to measure it and then to fill a buffer of exactly that
  // length plus the zero byte. The buffer is freed once blk_report returns, so a pipe that wants
  // to keep the text must copy it.
  int n = safe_format_length(format, arr.data(), arr.count());
  char *text = (char *)engine_allocator->alloc(size_t(n) + 1);
  safe_snprintf(text, n + 1, format, arr.data(), arr.count());
  dblk::blk_report(fatal, text);
  engine_allocator->free(text);
}

bool has(const DataBlock &b, uint32_t flag) { return (b.getFlags() & flag) != 0; }
const char *text_or_empty(const char *s) { return s ? s : ""; }
const char *block_name(const DataBlock &b) { return text_or_empty(b.getBlockName()); }
} // namespace

void DataBlock::installErrorReporter(IErrorReporterPipe *pipe, IErrorReporterPipe *&prev)
{
  // The previous pipe is handed back even when pipe is null, and null leaves the current one in
  // place. Passing prev to restoreErrorReporter is thus right in both cases, and nested installs
  // must be undone in reverse order.
  prev = tls_pipe;
  if (pipe)
    tls_pipe = pipe;
}

void DataBlock::restoreErrorReporter(IErrorReporterPipe *prev) { tls_pipe = prev; }

namespace dblk
{
void blk_report(bool fatal, const char *text)
{
  // The pipe replaces both other routes: it is told that the report is fatal, but the fatal
  // handler is not called.
  if (tls_pipe)
  {
    tls_pipe->reportError(text, fatal);
    return;
  }
  // The text is final: passed with no arguments so a '%' in a name stays a '%'.
  if (fatal)
    fatal_error_at(__FILE__, __LINE__, text, nullptr, 0);
  debug_log_set_context(__FILE__, __LINE__);
  debug_log_message(LOGLEVEL_ERR, text, nullptr, 0);
}

void report_missing_param(const DataBlock &blk, const char *param_name, int req_type)
{
  // ROBUST_OPS means a missing param is expected, so it is dropped unless a pipe is there to
  // collect it.
  if (has(blk, DataBlock::ROBUST_OPS) && !tls_pipe)
    return;
  report_fmt(fatalOnMissingParam, "BLK param missing: block='%s', param='%s' in file '%s' (req type: %s)",
    block_name(blk), text_or_empty(param_name), blk.resolveFilename(), DataBlock::typeName(req_type));
}

void report_type_clash(const DataBlock &blk, const char *param_name, int new_type, int stored_type, const char *file)
{
  if (has(blk, DataBlock::ROBUST_LOAD) && !tls_pipe)
    return;
  report_fmt(fatalOnTypeClash, "BLK param '%s' (type %s) already exists with type %s in file '%s', block '%s'",
    text_or_empty(param_name), DataBlock::typeName(new_type), DataBlock::typeName(stored_type), text_or_empty(file),
    block_name(blk));
}

void report_type_clash_by_id(const DataBlock &blk, int name_id, int new_type, int stored_type)
{
  report_type_clash(blk, blk.getName(name_id), new_type, stored_type, blk.resolveFilename());
}

void report_type_change(const DataBlock &blk, int name_id, int new_type, int stored_type)
{
  auto is_int = [](int t) { return t == DataBlock::TYPE_INT || t == DataBlock::TYPE_INT64; };
  // A change between int and int64 passes even with allowVarTypeChange off and gets only the
  // non-fatal notice below. Going from int to string with the switch off is a clash, which may be
  // fatal and which ROBUST_LOAD, not ROBUST_OPS, silences.
  if (!allowVarTypeChange && !(is_int(new_type) && is_int(stored_type)))
  {
    report_type_clash_by_id(blk, name_id, new_type, stored_type);
    return;
  }
  if (has(blk, DataBlock::ROBUST_OPS) && !tls_pipe)
    return;
  report_fmt(false,
    "BLK deprecated type change for param '%s' from %s to %s (even if allowVarTypeChange=true) in block '%s'\n in "
    "file '%s'",
    text_or_empty(blk.getName(name_id)), DataBlock::typeName(stored_type), DataBlock::typeName(new_type),
    block_name(blk), blk.resolveFilename());
}

void report_refused_param(const DataBlock &blk, const char *why, const char *param_name)
{
  // No robust flag is consulted here, so a refused param is reported for every block, though not
  // as fatal.
  report_fmt(false, "BLK param '%s' not added to block '%s' in file '%s': %s", text_or_empty(param_name),
    block_name(blk), blk.resolveFilename(), why);
}
} // namespace dblk

namespace dblk
{
namespace
{
bool load_reported(const DataBlock &blk) { return !has(blk, DataBlock::ROBUST_LOAD) || tls_pipe; }
bool ops_reported(const DataBlock &blk) { return !has(blk, DataBlock::ROBUST_OPS) || tls_pipe; }
} // namespace

void report_load_failure(const DataBlock &blk, const char *file_name, const char *message)
{
  if (load_reported(blk))
    report_fmt(fatalOnFileError, "%s: '%s'", text_or_empty(message), text_or_empty(file_name));
}

void report_read_error(const DataBlock &blk, const char *file_name, const char *message)
{
  // A specific message is reported even under ROBUST_LOAD, which only makes it non-fatal. The
  // generic text is dropped under that flag unless a pipe is installed, and then it keeps the
  // fatal setting.
  if (message)
    report_fmt(fatalOnFileError && !has(blk, DataBlock::ROBUST_LOAD), "%s, '%s'", message, text_or_empty(file_name));
  else if (load_reported(blk))
    report_fmt(fatalOnFileError, "%s, '%s'", "BLK read error", text_or_empty(file_name));
}

void report_wrong_format(const DataBlock &blk, const char *file_name, int found, int expected)
{
  report_fmt(fatalOnFileError && !has(blk, DataBlock::ROBUST_LOAD), "BLK wrong format: %d, expected %d, '%s'", found,
    expected, text_or_empty(file_name));
}

void report_parse_error(const DataBlock &blk, const char *file_name, int line, const char *message, const char *line_text)
{
  if (load_reported(blk))
    report_fmt(fatalOnParseError, "BLK error '%s',%d: %s:\n\n%s\n", file_name ? file_name : "<unknown>", line,
      text_or_empty(message), line_text && *line_text ? line_text : "unknown");
}

void report_invalid_value(const DataBlock &blk, const char *param_name, const char *value_text, int type,
  const char *file_name, int line)
{
  if (load_reported(blk))
    report_fmt(fatalOnParseError, "BLK invalid %s (type %s) value in line %d of '%s': '%s'", text_or_empty(param_name),
      DataBlock::typeName(type), line, text_or_empty(file_name), text_or_empty(value_text));
}

void report_long_string(const DataBlock &blk, const char *param_name, const char *text, const char *file_name, int line)
{
  size_t len = text ? strlen(text) : 0;
  // Past 200 bytes the first and last 100 cannot overlap, and text + len - 100 stays inside the
  // string: for 250 bytes the tail starts at 150. A null text has length 0 and leaves here.
  if (has(blk, DataBlock::ROBUST_LOAD) || len <= 200)
    return;
  SafeArgArray<const char *, int, int, const char *, const char *, const char *> arr(text_or_empty(param_name),
    int(len), line, text_or_empty(file_name), text, text + len - 100);
  debug_log_set_context(__FILE__, __LINE__, LOGLEVEL_WARN);
  debug_log_message(LOGLEVEL_WARN,
    "BLK parsed string for param '%s' is really long (%d bytes) in line %d of '%s': '%.100s ... %.100s'", arr.data(),
    arr.count());
}

void report_wrong_type(const DataBlock &blk, int block_name_id, int param_name_id, int queried_type, int stored_type)
{
  if (!ops_reported(blk))
    return;
  const char *block = text_or_empty(blk.getName(block_name_id));
  const char *param = text_or_empty(blk.getName(param_name_id));
  int idx = blk.findParam(param_name_id);
  // Reading an int64 as int gets its own report with the stored value, and it is not fatal even
  // when fatalOnWrongType is set. The value is needed from the block, so a param that is not found
  // falls through to the general report.
  if (queried_type == DataBlock::TYPE_INT && stored_type == DataBlock::TYPE_INT64 && idx >= 0)
  {
    uint64_t v = uint64_t(blk.getInt64ByIndex(uint32_t(idx)));
    // The 64-bit value is printed as two 32-bit halves, the lower one padded to eight digits so
    // that no zeros are lost: 4294967301 splits into 1 and 5 and prints as 0x100000005.
    report_fmt(false, "BLK getInt() for int64=0x%X%08X: block='%s', param='%s'\nin file '%s'", uint32_t(v >> 32),
      uint32_t(v), block, param, blk.resolveFilename());
    return;
  }
  report_fmt(fatalOnWrongType, "BLK param wrong type: block='%s', param='%s'\nQueried <%s(%s)> but type is <%s(%s)>\nin file '%s'",
    block, param, DataBlock::typeName(queried_type), DataBlock::typeSuffix(queried_type),
    DataBlock::typeName(stored_type), DataBlock::typeSuffix(stored_type), blk.resolveFilename());
}
} // namespace dblk
