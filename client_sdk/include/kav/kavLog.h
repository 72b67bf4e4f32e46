#pragma once
// The SDK log: a line is formatted and handed to up to two sink callbacks.
// It adds no level, time or thread prefix; the launcher's sink does that.
// Every operation holds one process-wide recursive lock while it calls the
// sinks, so lines of different threads never interleave and a sink may log.
#include <cstdarg>
#include <cstdint>

using KavLogSink = void (*)(const char *line);

#if defined(__GNUC__)
#define KAV_PRINTF_LIKE(fmt, first) __attribute__((format(printf, fmt, first)))
#else
#define KAV_PRINTF_LIKE(fmt, first)
#endif

// One line, formatted under the "C" locale; callers write no trailing
// newline. An empty result reaches no sink. Never pass outside text as the
// format: log it through "%s".
void kav_log_printf(const char *format, ...) KAV_PRINTF_LIKE(1, 2);
void kav_log_vprintf(const char *format, va_list args) KAV_PRINTF_LIKE(1, 0);

// Hands a finished line to the sinks, each followed by "\n" when its newline
// switch is on. Null or empty lines are dropped.
void kav_log_emit(const char *line);

// Logs at most the first 1024 bytes, made printable: '\n' stays, any other
// byte below 32 or from 0x80 up becomes a blank.
void kav_log_raw(const void *data, uint32_t length);

// One key whose string values a masked dump hides. divisor < 2: the pair is
// replaced by "key":[N bytes]; divisor >= 2: about the first 1/divisor of
// the value stays visible, the rest becomes '*'.
struct KavLogMaskRule
{
  const char *key;
  int32_t divisor;
};

// Logs a JSON text (at most 1024 output characters) with the string values
// of the listed keys masked; blanks around the colon do not hide a key.
// Without rules it is kav_log_raw.
void kav_log_json_masked(const void *data, uint32_t length, const KavLogMaskRule *rules, uint32_t rule_count);

// Replace a sink slot and return the previous sink; null switches it off.
KavLogSink kav_log_set_app_sink(KavLogSink sink);
KavLogSink kav_log_set_sink(KavLogSink sink);
// The application sink's trailing-newline switch (on at start). A sink that
// writes whole lines into another log turns it off before installing itself.
// Returns the previous setting.
bool kav_log_set_app_sink_newline(bool on);
