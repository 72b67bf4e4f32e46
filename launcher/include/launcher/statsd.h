#pragma once
// A process-wide statsd client: each metric is one UDP datagram in the
// statsd text format, sent to one collector over a connected non-blocking
// socket (a send never stalls the caller, and a failed send only logs).
//
// Two line formats. The old one puts a dotted prefix before the metric name
// and carries no tags ("production.launcher.mac.start:1|c"). The new one,
// chosen by an init with an environment name, carries fixed tags and the
// call's tags ("start,env=...,host=host_client,error=x:1|c").
//
// Not thread-safe: meant for one thread (the main thread) at a time.
#include <osApiWrappers/tarsSockets.h>

#include <cstdarg>
#include <cstddef>
#include <cstdint>

namespace statsd
{
// A tag whose name or value is null or empty is left out of the line.
struct Tag
{
  const char *name;
  const char *value;
};

struct TagSpan
{
  const Tag *data;
  size_t count;
};

// Where the client reports its own problems. Every message starts with the
// name of the client function that writes it, then ": ".
class ILogger
{
public:
  virtual void logError(const char *format, va_list args) = 0;
  virtual void logInfo(const char *format, va_list args) = 0;

protected:
  ~ILogger() = default;
};

constexpr size_t MAX_LINE = 996;   // a line is at most 995 characters
constexpr size_t MAX_PREFIX = 256; // the prefix is at most 255
constexpr size_t QUEUE_CAPACITY = 64;

// Set-up resolving the server on the calling thread. `prefix_parts` is a
// null-terminated array (or null). With `env` null the client keeps the old
// format and its tags. A second call while set up returns true and changes
// nothing. The logger is not owned and must outlive shutdown().
bool init_impl(ILogger *logger, const char *const *prefix_parts, const char *server, uint16_t port,
  const char *env, const char *circuit, const char *application, const char *platform, const char *project,
  const char *host);
// The same, resolving on a worker thread; lines are queued (up to 64) until
// the answer arrives on the main thread's delayed actions.
bool connect_async(ILogger *logger, const char *const *prefix_parts, const char *server, uint16_t port,
  const char *env, const char *circuit, const char *application, const char *platform, const char *project,
  const char *host);
// The steps both set-ups share.
bool init_socket(ILogger *logger);
void set_prefix(const char *const *prefix_parts);
bool connect(const char *server, uint16_t port);
// The resolver's answer (main thread); family 0 means the name failed.
void on_resolved(sockets::SocketAddr<OSAF_IPV4> &addr);
// Closes the socket, frees the prefix and gives back the socket layer. The
// tags and the format choice stay.
void shutdown();
void set_enabled(uint8_t enabled);

enum class Kind : int
{
  Counter = 0,
  Timing = 1,
  Gauge = 2,
  Histogram = 3,
  GaugeInc = 4,
  GaugeDec = 5,
};

// One old-format line and one new-format line.
void statsd_send(const char *metric, const char *type, const char *value_prefix, int64_t value);
void statsd_send(const char *metric, const char *type, float value);
void send_internal(const char *metric, const Tag *tags, size_t tag_count, Kind kind, int64_t value);
void send_internal(const char *metric, const Tag *tags, size_t tag_count, Kind kind, float value);

void counter(const char *metric, int64_t value, Tag tag = {});
void counter(const char *metric, int64_t value, const Tag *tags, size_t count);
void counter(const char *metric, int64_t value, TagSpan tags);
void gauge(const char *metric, int64_t value, Tag tag = {});
void gauge(const char *metric, int64_t value, const Tag *tags, size_t count);
void gauge_inc(const char *metric, int64_t value, Tag tag = {});
void gauge_inc(const char *metric, int64_t value, const Tag *tags, size_t count);
void gauge_inc(const char *metric, int64_t value, TagSpan tags);
// Sends the magnitude after "-": 5 and -5 both give "-5".
void gauge_dec(const char *metric, int64_t value, Tag tag = {});
void gauge_dec(const char *metric, int64_t value, const Tag *tags, size_t count);
void gauge_dec(const char *metric, int64_t value, TagSpan tags);
// timing and histogram have integer and float forms: pass an int64_t or a
// float (a plain int literal would fit both).
void timing(const char *metric, int64_t value, Tag tag = {});
void timing(const char *metric, int64_t value, const Tag *tags, size_t count);
void timing(const char *metric, int64_t value, TagSpan tags);
void timing(const char *metric, float value, Tag tag = {});
void timing(const char *metric, float value, const Tag *tags, size_t count);
void timing(const char *metric, float value, TagSpan tags);
void histogram(const char *metric, int64_t value, Tag tag = {});
void histogram(const char *metric, int64_t value, const Tag *tags, size_t count);
void histogram(const char *metric, int64_t value, TagSpan tags);
void histogram(const char *metric, float value, Tag tag = {});
void histogram(const char *metric, float value, const Tag *tags, size_t count);
void histogram(const char *metric, float value, TagSpan tags);

// The fixed tags of the new line format.
struct FixedTags
{
  const char *env, *circuit, *application, *platform, *project, *host;
};
// The new-format line of one metric as the client sends it, written into
// `out` with its terminator, without sending anything or touching the
// client's state; its length, or 0 when it does not fit `capacity`. For a
// line made ahead of the moment it is sent (the crash handler's).
size_t format_tagged_line(char *out, size_t capacity, const char *metric, const FixedTags &fixed,
  const Tag *tags, size_t tag_count, Kind kind, int64_t value);

// Lines waiting for the resolver's answer (for tests and diagnostics).
size_t queued_count();
// Back to the state at process start: shut down, old format, no tags, no
// queued lines, enabled. For a fresh start of the client (tests).
void reset_state();
} // namespace statsd
