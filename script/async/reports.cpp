// Faults nobody handled: the error trace of a future, the report through
// the error print function and the check that runs after each pump.
#include "asyncInternal.h"

#include <nuvel/array.h>
#include <nuvel/debugInfo.h>
#include <nuvel/string.h>

#include <cstdio>

namespace sqasync
{
namespace
{
// A string of 100 characters is shown as its first 96 and "...". With the quotes and the word
// before them that makes 108 characters, which fits kReasonSize.
constexpr int kReasonChars = 96;
constexpr size_t kReasonSize = 160;
constexpr size_t kMessageSize = 768;

void reason_text(const SQObject &value, char *buf, size_t size)
{
  if (value.tag == OT_STRING)
  {
    const SQString *s = value.val.pString;
    bool cut = s->len > kReasonChars;
    snprintf(buf, size, "string \"%.*s%s\"", int(cut ? kReasonChars : s->len), s->Chars(), cut ? "..." : "");
    return;
  }
  sq_describevalue(value, buf, SQInteger(size));
}

// For fields that may be null, such as the task name of a combinator's helper.
const SQChar *text_or(const SQObject &o, const SQChar *fallback)
{
  return o.tag == OT_STRING ? o.val.pString->Chars() : fallback;
}

bool has_error_handler(SQVM *v)
{
  return v->errorHandler.tag == OT_CLOSURE || v->errorHandler.tag == OT_NATIVECLOSURE;
}
} // namespace

// The stored trace is copied into a new array, so building it twice does not add the closing
// records to the future's own trace. A bare future without a trace gives an empty array.
SQObjectPtr build_error_trace(SQVM *v, const FutureState *st)
{
  SQSharedState *ss = v->sharedState;
  SQArray *arr = SQArray::Create(ss, 0);
  SQObjectPtr out(arr);
  if (st->trace.tag == OT_ARRAY)
    arr->Extend(st->trace.val.pArray);
  SQObjectPtr record;
  if (st->taskSource.tag == OT_STRING)
  {
    sq_make_trace_record(record, v, st->taskSource, st->taskName, st->taskLine, "taskroot");
    arr->Append(record);
  }
  if (st->launchSource.tag == OT_STRING)
  {
    sq_make_trace_record(record, v, st->launchSource, st->launchName, st->launchLine, "launched");
    arr->Append(record);
  }
  return out;
}

void report_unhandled(SQVM *v, const FutureState *st)
{
  SQPRINTFUNCTION print = v->sharedState->errorFunc;
  if (!print)
    return;
  char reason[kReasonSize];
  reason_text(st->value, reason, sizeof reason);
  char message[kMessageSize];
  // The precisions bound name and source, so the longest line stays under 500 characters and fits
  // kMessageSize with its newline.
  if (st->taskSource.tag == OT_STRING)
    snprintf(message, sizeof message, "[sqasync] unhandled error in async %.80s (%.160s:%d); reason: %s\n",
             text_or(st->taskName, ""), st->taskSource.val.pString->Chars(), int(st->taskLine), reason);
  else
    snprintf(message, sizeof message, "[sqasync] unhandled error on a bare Future (reject or future_throw); reason: %s\n",
             reason);
  // Passed as an argument and not as the format, since a fault text may contain percent signs.
  print(v, "%s", message);
  SQObjectPtr trace = build_error_trace(v, st);
  sqasync_print_error_trace(v, trace, print);
}

// count must not exceed the size of faultChecks. With count 2 of 5 entries, the first two go to
// the batch and the other three move to the front, to be looked at by a later check.
void check_faults(Runtime *rt, SQUnsignedInteger32 count, bool use_error_handler)
{
  SQVM *v = rt->vm;
  SQSharedState *ss = v->sharedState;
  // Taken out first: a report or a handler may record new faults.
  SQVector<HSQOBJECT> batch(ss->allocCtx);
  batch.reserve(count);
  for (SQUnsignedInteger32 i = 0; i < count; i++)
    batch.push_back(rt->faultChecks[i]);
  SQUnsignedInteger32 n = rt->faultChecks.size();
  for (SQUnsignedInteger32 i = count; i < n; i++)
    rt->faultChecks[i - count] = rt->faultChecks[i];
  rt->faultChecks.resize(n - count);

  for (HSQOBJECT &entry : batch)
  {
    FutureState *st = future_state(entry);
    // Tested here and not when the fault was recorded: an await or markHandled in between takes
    // the future off the report.
    if (st && st->state == FUTURE_FAULTED && !st->awaited && !st->reported && !st->handled)
    {
      // Set before any report, so neither a nested check nor the release hook reports the same
      // fault again.
      st->reported = 1;
      if (use_error_handler && has_error_handler(v))
      {
        SQObjectPtr trace = build_error_trace(v, st);
        SQObjectPtr error(st->value);
        v->CallErrorHandler(error, trace);
      }
      else
        report_unhandled(v, st);
    }
    // Dropped last, because this may be the reference that keeps the future and its state alive
    // during the report.
    drop_ref(ss, entry);
  }
}
} // namespace sqasync
