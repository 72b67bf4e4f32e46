// Block error reports: build the text, then pipe, fatal path or error log.
#include "dataBlockShared.h"

#include <debug/tarsFatal.h>
#include <debug/tarsLog.h>
#include <memory/tarsMemBase.h>
#include <util/tarsSafeArg.h>

bool allowVarTypeChange = false;

namespace dblk
{
bool fatalOnFileError = true;
bool fatalOnParseError = true;
bool fatalOnTypeClash = true;
bool fatalOnMissingParam = true;
bool fatalOnWrongType = false;

void enableFatalErrors() { fatalOnFileError = fatalOnParseError = fatalOnTypeClash = fatalOnMissingParam = true; }
void disableFatalErrors()
{
  fatalOnFileError = fatalOnParseError = fatalOnTypeClash = fatalOnMissingParam = false;
}
} // namespace dblk

namespace
{
thread_local DataBlock::IErrorReporterPipe *tls_pipe = nullptr;

template <typename... A>
void report_fmt(bool fatal, const char *format, const A &...args)
{
  SafeArgArray<A...> arr(args...);
  int n = safe_format_length(format, arr.data(), arr.count());
  char *text = (char *)tars_malloc(size_t(n) + 1);
  safe_snprintf(text, n + 1, format, arr.data(), arr.count());
  dblk::blk_report(fatal, text);
  tars_free(text);
}

bool has(const DataBlock &b, uint32_t flag) { return (b.getFlags() & flag) != 0; }
const char *text_or_empty(const char *s) { return s ? s : ""; }
const char *block_name(const DataBlock &b) { return text_or_empty(b.getBlockName()); }
} // namespace

void DataBlock::installErrorReporter(IErrorReporterPipe *pipe, IErrorReporterPipe *&prev)
{
  prev = tls_pipe;
  if (pipe)
    tls_pipe = pipe;
}

void DataBlock::restoreErrorReporter(IErrorReporterPipe *prev) { tls_pipe = prev; }

namespace dblk
{
void blk_report(bool fatal, const char *text)
{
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
  report_fmt(false, "BLK param '%s' not added to block '%s' in file '%s': %s", text_or_empty(param_name),
    block_name(blk), blk.resolveFilename(), why);
}
} // namespace dblk
