// The statsd client: counters, gauges and timings with tags, sent as UDP datagrams to the configured collector.
// Sending never blocks the caller: a full send buffer drops the metric, as statsd expects.
#include <launcher/statsd.h>
#include <launcher/resolveAsync.h>

#include <debug/tarsLog.h>
#include <memory/tarsFrameAlloc.h>
#include <util/tarsCLocale.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace statsd
{
namespace
{
// Builds statsd text lines and sends them over one connected, non-blocking UDP socket, with
// everything kept in a single State. init_impl connects at once; connect_async starts a name
// lookup, and lines are queued until on_resolved connects the socket and flushes them. The public
// metric calls end in new_line when tags have been stored and otherwise, except for the span
// forms, in old_line, which puts the prefix before the name; both hand the finished line to
// send_line. shutdown closes the socket and forgets the logger, while reset_state also clears the
// queue, the tags and the format.
struct FreeDeleter
{
  void operator()(char *p) const { ::free(p); }
};
using OwnedStr = std::unique_ptr<char, FreeDeleter>;

// Null and empty text both become null, so "not set" has a single form in State.
OwnedStr copy_or_null(const char *s) { return OwnedStr(s && *s ? strdup(s) : nullptr); }

// The client's process-wide state; torn down (socket closed, strings and
// queued lines freed) at process exit.
struct State
{
  OsSocket sock{OSAF_IPV4, OST_DGRAM, false};
  // Lines go out only while this is exactly 1; set_prefix sets it to 0 when the prefix does not
  // fit.
  uint8_t enabled = 1;
  bool initialised = false; // also: the socket layer's user count is ours
  // Set from connect_async until on_resolved or shutdown; meanwhile send_line queues instead of
  // sending.
  bool resolving = false;
  // Set once tags are stored, and cleared only by reset_state, not by shutdown.
  bool newFormat = false;
  OwnedStr prefix;
  OwnedStr env, circuit, application, platform, project, host;
  // Not owned: it must stay valid until shutdown sets this back to null.
  ILogger *logger = nullptr;
  // The first `queued` entries hold copies of the waiting lines, in the order they were sent.
  OwnedStr queue[QUEUE_CAPACITY];
  size_t queued = 0;
};

State &state()
{
  static State s;
  return s;
}

// How long shutdown waits for a resolve thread still under way.
constexpr int RESOLVE_WAIT_MS = 2000;

__attribute__((format(printf, 1, 2))) void log_error(const char *format, ...)
{
  // Without a logger, as before the first set-up and after shutdown, messages are dropped.
  if (ILogger *l = state().logger)
  {
    va_list args;
    va_start(args, format);
    l->logError(format, args);
    va_end(args);
  }
}

__attribute__((format(printf, 1, 2))) void log_info(const char *format, ...)
{
  if (ILogger *l = state().logger)
  {
    va_list args;
    va_start(args, format);
    l->logInfo(format, args);
    va_end(args);
  }
}

// Keeps the error text in the caller's own buffer, so it lives as long as the log call needs it.
struct ErrorText
{
  char text[256];
  explicit ErrorText(int error) { os_socket_error_string(error, text, int(sizeof(text))); }
};

const char *or_empty(const char *s) { return s ? s : ""; }
bool non_empty(const char *s) { return s && *s; }

// Value texts never follow the process locale.
struct ValueText
{
  // Enough for the longest value: the largest negative float in "%f" takes 47 characters (sign, 39
  // digits, point, 6 decimals) and the terminator. An int64_t needs at most 20.
  char text[48];
  explicit ValueText(int64_t v)
  {
    // to_chars writes no terminator, so one byte is held back for it.
    auto r = std::to_chars(text, text + sizeof(text) - 1, v);
    *r.ptr = 0;
  }
  // A magnitude: INT64_MIN has none as a signed value.
  static ValueText magnitude(int64_t v)
  {
    ValueText t(0);
    // Negating as unsigned avoids signed overflow: -5 gives 5, and INT64_MIN gives
    // 9223372036854775808.
    uint64_t m = v < 0 ? uint64_t(0) - uint64_t(v) : uint64_t(v);
    auto r = std::to_chars(t.text, t.text + sizeof(t.text) - 1, m);
    *r.ptr = 0;
    return t;
  }
  ValueText(float v, bool fixed)
  {
    // snprintf takes the decimal separator from the locale; a comma in place of the point would
    // garble the value.
    CLocaleScope c;
    snprintf(text, sizeof(text), fixed ? "%f" : "%g", double(v));
  }
};

struct KindInfo
{
  const char *prefix;
  const char *type;
};
// Indexed by int(Kind), so the rows must keep the order of the enumerators. The last two are
// gauges with a sign, which statsd reads as a change to the gauge rather than a new value.
constexpr KindInfo KINDS[] = {{"", "c"}, {"", "ms"}, {"", "g"}, {"", "h"}, {"+", "g"}, {"-", "g"}};

// The "-" of a decrement comes from KINDS, so the value itself goes out without a sign: a
// decrement by 5 is "-5|g".
ValueText kind_value(Kind kind, int64_t v) { return kind == Kind::GaugeDec ? ValueText::magnitude(v) : ValueText(v); }

// May be called more than once: `initialised` makes sure that sockets_shutdown runs once for each
// successful set-up. With the prefix gone, old_line sends nothing until a new one is set.
void close_and_release()
{
  State &s = state();
  s.sock.close();
  s.prefix.reset();
  if (s.initialised)
  {
    sockets_shutdown();
    s.initialised = false;
  }
}

void transmit(const char *fn, const char *line, size_t length)
{
  State &s = state();
  if (s.sock.send(line, int(length), 0) >= 0)
    return;
  // Read before anything else is called, as a later socket call could replace it.
  int err = s.sock.lastError();
  if (err == EAGAIN || err == EWOULDBLOCK)
    return; // a full send buffer drops the metric; the caller never waits
  ErrorText e(err);
  log_info("%s: failed to send batch to statsd: %s", fn, e.text);
}

void send_line(const char *fn, const char *line, size_t length)
{
  State &s = state();
  if (!s.resolving)
  {
    transmit(fn, line, length);
    return;
  }
  log_info("%s: [STATSD] schedule message for send after resolve", fn);
  if (s.queued >= QUEUE_CAPACITY)
  {
    log_info("%s: [STATSD] send queue is full, dropping message", fn);
    return;
  }
  // The caller's line is a buffer on its stack, so the queue needs its own copy. The length is not
  // kept; on_resolved measures it again with strlen.
  s.queue[s.queued++] = OwnedStr(strdup(line));
}

// True when there is neither an open socket nor a lookup under way, that is, before set-up or
// after shutdown.
bool unusable(const char *fn)
{
  State &s = state();
  if (s.sock.descriptor() == -1 && !s.resolving)
  {
    log_error("%s: uninitialized socket, init_statsd isn't called yet?", fn);
    return true;
  }
  return false;
}

// The format without tags. With prefix "production.launcher.mac.", metric "hits" and value 3 as a
// counter the line is "production.launcher.mac.hits:3|c". Without a prefix the metric is dropped
// without a message.
void old_line(const char *metric, const char *type, const char *value_prefix, const char *value)
{
  State &s = state();
  if (!non_empty(s.prefix.get()) || s.enabled != 1)
    return;
  if (unusable("statsd_send"))
    return;
  char line[MAX_LINE];
  int n = snprintf(line, sizeof(line), "%s%s:%s%s|%s", s.prefix.get(), or_empty(metric), value_prefix, value, type);
  // snprintf returns the length it wanted to write, so a result equal to the buffer size already
  // means a cut line.
  if (n < 0 || size_t(n) >= sizeof(line))
  {
    log_error("%s: failed to format string data for statsd (tag: '%s', metric: '%s', val_pref: '%s', value: %s, "
              "type: '%s'",
      "statsd_send", or_empty(s.prefix.get()), or_empty(metric), value_prefix, value, type);
    return;
  }
  send_line("statsd_send", line, size_t(n));
}

// Appends to a fixed line buffer; the first append that does not fit
// spoils the line.
class LineBuilder
{
public:
  __attribute__((format(printf, 2, 3))) void append(const char *format, ...)
  {
    if (!ok)
      return;
    // pos stays below the buffer size because an append that does not fit never moves it, so at
    // least the terminator's byte is left.
    size_t left = sizeof(buf) - pos;
    va_list args;
    va_start(args, format);
    int n = vsnprintf(buf + pos, left, format, args);
    va_end(args);
    // After a cut the buffer holds half a field. ok stays false from here on, so later, shorter
    // appends cannot make the line look complete.
    if (n < 0 || size_t(n) >= left)
      ok = false;
    else
      pos += size_t(n);
  }
  bool fits() const { return ok; }
  const char *text() const { return buf; }
  size_t length() const { return pos; }

private:
  char buf[MAX_LINE];
  size_t pos = 0;
  bool ok = true;
};

// The new-format line into `b`: the metric, the fixed tags, the call's
// tags, the value.
void build_tagged_line(LineBuilder &b, const char *metric, const FixedTags &fixed, const Tag *tags,
  size_t tag_count, const char *value_prefix, const char *value, const char *type)
{
  // Metric "hits", value 3, application "launcher", project "p" and a tag a=1 give
  // "hits,env=production,circuit=production,application=launcher,project=p,platform=mac,host=host_client,a=1:3|c".
  // These first four tags are written even when empty.
  b.append("%s,env=%s,circuit=%s,application=%s,project=%s", or_empty(metric), or_empty(fixed.env),
    or_empty(fixed.circuit), or_empty(fixed.application), or_empty(fixed.project));
  if (non_empty(fixed.platform))
    b.append(",platform=%s", fixed.platform);
  if (non_empty(fixed.host))
    b.append(",host=%s", fixed.host);
  // Tags lacking a name or a value are skipped, which is why callers can pass an empty Tag for "no
  // tag". Null tags are allowed with any count.
  for (size_t i = 0; tags && i < tag_count; i++)
    if (non_empty(tags[i].name) && non_empty(tags[i].value))
      b.append(",%s=%s", tags[i].name, tags[i].value);
  b.append(":%s%s|%s", value_prefix, value, type);
}

// The prefix plays no part in this format: a missing one does not stop the line as it does in
// old_line.
void new_line(const char *metric, const Tag *tags, size_t tag_count, const char *value_prefix, const char *value,
  const char *type)
{
  State &s = state();
  if (s.enabled != 1)
    return;
  if (unusable("send_internal"))
    return;
  if (!s.newFormat)
  {
    log_error("[STATSD] Tags array support only with new metric format, metric=%s", or_empty(metric));
    return;
  }
  LineBuilder b;
  const FixedTags fixed{s.env.get(), s.circuit.get(), s.application.get(), s.platform.get(), s.project.get(),
    s.host.get()};
  build_tagged_line(b, metric, fixed, tags, tag_count, value_prefix, value, type);
  // A line that is too long is dropped whole, since a cut one would lose its value or carry a
  // broken tag.
  if (!b.fits())
  {
    log_error("%s: Metric too long for batch, skipping: %s", "send_internal", or_empty(metric));
    return;
  }
  send_line("send_internal", b.text(), b.length());
}

// The call's tags copied out: five inline, more grown by doubling in the
// calling thread's scratch allocator.
class TagVector
{
public:
  TagVector(const Tag *tags, size_t count)
  {
    for (size_t i = 0; tags && i < count; i++)
      push(tags[i]);
  }
  ~TagVector()
  {
    // Only a grown array came from the allocator; the inline one is part of the object.
    if (data != inlineTags)
      alloc->free(data);
  }
  TagVector(const TagVector &) = delete;
  TagVector &operator=(const TagVector &) = delete;

  const Tag *begin() const { return data; }
  size_t size() const { return count; }

private:
  void push(const Tag &t)
  {
    if (count == capacity)
    {
      if (!alloc)
        alloc = *thread_scratch_allocator();
      // Room doubles from 5 to 10 to 20, so a sixth tag causes the first allocation. memcpy moves
      // only the plain Tag structs; the texts they point to remain the caller's.
      Tag *grown = static_cast<Tag *>(alloc->alloc(capacity * 2 * sizeof(Tag)));
      memcpy(grown, data, count * sizeof(Tag));
      if (data != inlineTags)
        alloc->free(data);
      data = grown;
      capacity *= 2;
    }
    data[count++] = t;
  }

  Tag inlineTags[5];
  Tag *data = inlineTags;
  size_t count = 0;
  size_t capacity = 5;
  IMemAlloc *alloc = nullptr;
};

// The three call forms of every metric kind, integer and float values.
void send_one(const char *metric, Kind kind, int64_t value, Tag tag)
{
  const KindInfo &k = KINDS[int(kind)];
  ValueText v = kind_value(kind, value);
  if (state().newFormat)
    new_line(metric, &tag, 1, k.prefix, v.text, k.type);
  else
    old_line(metric, k.type, k.prefix, v.text);
}

void send_list(const char *metric, Kind kind, int64_t value, const Tag *tags, size_t count)
{
  // The old format has no place for tags, so the list is dropped and the value is sent as one
  // plain line.
  if (!state().newFormat)
  {
    send_one(metric, kind, value, Tag{});
    return;
  }
  TagVector copy(tags, count);
  send_internal(metric, copy.begin(), copy.size(), kind, value);
}

// The two formats write floats differently: 12.5 goes out as "12.500000" with tags and as "12.5"
// without.
void send_one(const char *metric, Kind kind, float value, Tag tag)
{
  if (state().newFormat)
    send_internal(metric, &tag, 1, kind, value);
  else
    statsd_send(metric, KINDS[int(kind)].type, value);
}

void send_list(const char *metric, Kind kind, float value, const Tag *tags, size_t count)
{
  if (!state().newFormat)
  {
    statsd_send(metric, KINDS[int(kind)].type, value);
    return;
  }
  TagVector copy(tags, count);
  send_internal(metric, copy.begin(), copy.size(), kind, value);
}

void replace_tag(OwnedStr &stored, const char *value)
{
  // Compares pointers, not texts: the stored string itself is left as it is, and any other value
  // is copied. Null or empty text clears the tag.
  if (stored.get() != value)
    stored = copy_or_null(value);
}

void store_tags(const char *env, const char *circuit, const char *application, const char *platform,
  const char *project, const char *host)
{
  State &s = state();
  replace_tag(s.env, env);
  replace_tag(s.circuit, circuit);
  replace_tag(s.application, application);
  replace_tag(s.platform, platform);
  replace_tag(s.project, project);
  replace_tag(s.host, host);
  s.newFormat = true;
}

// The first steps both set-ups share; false leaves nothing taken.
bool open_client(const char *fn, ILogger *logger, const char *const *prefix_parts)
{
  State &s = state();
  s.logger = logger;
  // Each step is undone if a later one fails. `initialised` is set only once the socket is ready,
  // because close_and_release takes it as the sign that sockets_shutdown is owed.
  if (sockets_init() != 0)
  {
    log_error("%s: Fail to init sockets", fn);
    return false;
  }
  if (!init_socket(logger))
  {
    sockets_shutdown();
    return false;
  }
  s.initialised = true;
  set_prefix(prefix_parts);
  return true;
}
} // namespace

bool init_impl(ILogger *logger, const char *const *prefix_parts, const char *server, uint16_t port,
  const char *env, const char *circuit, const char *application, const char *platform, const char *project,
  const char *host)
{
  // A second set-up changes nothing: the logger, server and tags of the first one stay until
  // shutdown.
  if (state().initialised)
    return true;
  if (!open_client("init_impl", logger, prefix_parts))
    return false;
  if (!connect(server, port))
  {
    close_and_release();
    return false;
  }
  // Passing no env leaves the stored tags and the format as they are; on a fresh state that means
  // plain lines with the prefix.
  if (env)
    store_tags(env, circuit, application, platform, project, host);
  return true;
}

bool connect_async(ILogger *logger, const char *const *prefix_parts, const char *server, uint16_t port,
  const char *env, const char *circuit, const char *application, const char *platform, const char *project,
  const char *host)
{
  State &s = state();
  if (s.initialised)
    return true;
  if (!open_client("connect_async", logger, prefix_parts))
    return false;
  if (s.sock.descriptor() == -1)
  {
    log_error("%s: uninitialized socket", "connect_async");
    close_and_release();
    return false;
  }
  log_info("%s: statsd server: %s:%d", "connect_async", or_empty(server), int(port));
  // Raised before the lookup starts, because on_resolved lowers it again. True is returned while
  // the address is still unknown, so it does not mean that the collector was found.
  s.resolving = true;
  sockets::resolve_socket_addr_async(server, port, on_resolved);
  if (env)
    store_tags(env, circuit, application, platform, project, host);
  return true;
}

bool init_socket(ILogger *logger)
{
  State &s = state();
  s.logger = logger;
  s.sock.reopen();
  if (s.sock.descriptor() == -1)
  {
    ErrorText e(s.sock.lastError());
    log_error("%s: failed to reinitialize statsd socket: %s (%d)", "init_socket", e.text, s.sock.lastError());
    return false;
  }
  // Without this a full send buffer would make send wait instead of returning EAGAIN, which
  // transmit treats as a dropped metric.
  if (s.sock.setNonBlocking(OSO_NONBLOCK, 1) != 0)
  {
    int err = s.sock.lastError();
    ErrorText e(err);
    log_error("%s: failed to set non-blocking mode for statsd socket: %s (%d)", "init_socket", e.text, err);
    s.sock.close();
    return false;
  }
  return true;
}

void set_prefix(const char *const *prefix_parts)
{
  State &s = state();
  char buf[MAX_PREFIX];
  buf[0] = 0;
  size_t pos = 0;
  // Each part gets a dot after it: "production", "launcher", "mac" become
  // "production.launcher.mac.". No parts at all leave the text empty, which is stored as null.
  for (const char *const *p = prefix_parts; p && *p; p++)
  {
    size_t left = sizeof(buf) - pos;
    int n = snprintf(buf + pos, left, "%s.", *p);
    // A prefix that does not fit switches sending off altogether, rather than filing metrics under
    // a cut name. set_enabled(1) or reset_state switches it on again.
    if (n < 0 || size_t(n) >= left)
    {
      buf[sizeof(buf) - 1] = 0;
      log_error("%s: too long prefix '%s'", "set_prefix", buf);
      s.enabled = 0;
      return;
    }
    pos += size_t(n);
  }
  if (non_empty(s.prefix.get()) && strcmp(s.prefix.get(), buf) == 0)
    return;
  log_info("%s: setting statsd prefix: '%s'", "set_prefix", buf);
  s.prefix = copy_or_null(buf);
}

bool connect(const char *server, uint16_t port)
{
  State &s = state();
  if (s.sock.descriptor() == -1)
  {
    log_error("%s: uninitialized socket", "connect");
    return false;
  }
  log_info("%s: statsd server: %s:%d", "connect", or_empty(server), int(port));
  sockets::SocketAddr<OSAF_IPV4> addr{};
  const int size = int(sizeof(addr));
  // The address family serves as the result: a failed parse or port sets it to OSAF_UNSPEC, and
  // the check below then refuses the address.
  if (os_socket_addr_from_string(OSAF_IPV4, or_empty(server), &addr, size) != 0 ||
      os_socket_addr_set_port(&addr, size, port) != 0)
    os_socket_addr_set_family(&addr, size, OSAF_UNSPEC);
  if (os_socket_addr_get_family(&addr, size) != OSAF_IPV4)
  {
    log_error("%s: bad statsd address: %s:%d", "connect", or_empty(server), int(port));
    return false;
  }
  // On a UDP socket connect only fixes the peer, so send needs no address; success does not show
  // that a collector is listening.
  if (s.sock.connect(addr) != 0)
  {
    ErrorText e(s.sock.lastError());
    log_error("%s: connect() call failed: %s", "connect", e.text);
    return false;
  }
  return true;
}

void on_resolved(sockets::SocketAddr<OSAF_IPV4> &addr)
{
  State &s = state();
  if (s.sock.descriptor() == -1)
    return; // shut down while the name was being resolved
  s.resolving = false;
  // A failed lookup arrives as an address of another family, not as a separate error.
  if (os_socket_addr_get_family(&addr, int(sizeof(addr))) != OSAF_IPV4)
  {
    logwarn("%s: bad statsd address", "on_resolved");
    close_and_release();
    return;
  }
  if (s.sock.connect(addr) != 0)
  {
    ErrorText e(s.sock.lastError());
    logwarn("%s: connect() call failed: %s", "on_resolved", e.text);
    close_and_release();
    return;
  }
  log_info("%s: [STATSD] flush message queue after resolve: %d", "on_resolved", int(s.queued));
  // Runs only after connect, since the lines need a peer, and sends them in the order they were
  // queued. They go straight to transmit, so a line that meets a full send buffer is dropped here
  // too.
  for (size_t i = 0; i < s.queued; i++)
    transmit("on_resolved", s.queue[i].get(), strlen(s.queue[i].get()));
  for (size_t i = 0; i < s.queued; i++)
    s.queue[i].reset();
  s.queued = 0;
}

void shutdown()
{
  State &s = state();
  if (s.resolving)
  {
    // The answer is ignored once the socket is closed; the thread itself
    // should still end before the process does.
    s.resolving = false;
    sockets::wait_async_resolves(RESOLVE_WAIT_MS);
  }
  close_and_release();
  // The owner may free the logger right after this.
  s.logger = nullptr;
}

// Only 1 means on; both line builders compare with 1, so any other value stops sending.
void set_enabled(uint8_t enabled) { state().enabled = enabled; }

size_t queued_count() { return state().queued; }

// Back to the state of a fresh process. shutdown comes first to end a pending lookup; it leaves
// the queue, the tags, the format and the enabled flag, which are cleared here.
void reset_state()
{
  shutdown();
  State &s = state();
  for (size_t i = 0; i < s.queued; i++)
    s.queue[i].reset();
  s.queued = 0;
  s.env.reset();
  s.circuit.reset();
  s.application.reset();
  s.platform.reset();
  s.project.reset();
  s.host.reset();
  s.newFormat = false;
  s.enabled = 1;
}

// Builds the same line as new_line without reading State or sending, so it works before any
// set-up.
size_t format_tagged_line(char *out, size_t capacity, const char *metric, const FixedTags &fixed,
  const Tag *tags, size_t tag_count, Kind kind, int64_t value)
{
  LineBuilder b;
  const KindInfo &k = KINDS[int(kind)];
  ValueText v = kind_value(kind, value);
  build_tagged_line(b, metric, fixed, tags, tag_count, k.prefix, v.text, k.type);
  // The terminator needs a byte too: a line of 100 characters requires a capacity of 101. On 0
  // nothing has been written to out.
  if (!b.fits() || b.length() >= capacity)
    return 0;
  memcpy(out, b.text(), b.length() + 1);
  return b.length();
}

// Uses the old format even when tags are stored. The caller gives type and sign as text, so the
// value keeps its own sign.
void statsd_send(const char *metric, const char *type, const char *value_prefix, int64_t value)
{
  ValueText v(value);
  old_line(metric, or_empty(type), or_empty(value_prefix), v.text);
}

void statsd_send(const char *metric, const char *type, float value)
{
  ValueText v(value, false);
  old_line(metric, or_empty(type), "", v.text);
}

void send_internal(const char *metric, const Tag *tags, size_t tag_count, Kind kind, int64_t value)
{
  const KindInfo &k = KINDS[int(kind)];
  ValueText v = kind_value(kind, value);
  new_line(metric, tags, tag_count, k.prefix, v.text, k.type);
}

void send_internal(const char *metric, const Tag *tags, size_t tag_count, Kind kind, float value)
{
  // Counters and gauge changes have no float form here; they are logged and dropped before a line
  // is built.
  if (kind != Kind::Timing && kind != Kind::Gauge && kind != Kind::Histogram)
  {
    log_error("%s: no float form for metric kind %d, metric=%s", "send_internal", int(kind), or_empty(metric));
    return;
  }
  ValueText v(value, true);
  new_line(metric, tags, tag_count, "", v.text, KINDS[int(kind)].type);
}

#define STATSD_INT_FORMS(fn, kind)                                                                                   \
  void fn(const char *metric, int64_t value, Tag tag) { send_one(metric, kind, value, tag); }                       \
  void fn(const char *metric, int64_t value, const Tag *tags, size_t count)                                         \
  {                                                                                                                  \
    send_list(metric, kind, value, tags, count);                                                                     \
  }
// Goes straight to send_internal, without send_list's copy of the tags or its fallback: while no
// tags have been stored, new_line logs an error and drops the metric.
#define STATSD_SPAN_FORM(fn, kind, type)                                                                             \
  void fn(const char *metric, type value, TagSpan tags) { send_internal(metric, tags.data, tags.count, kind, value); }
#define STATSD_FLOAT_FORMS(fn, kind)                                                                                 \
  void fn(const char *metric, float value, Tag tag) { send_one(metric, kind, value, tag); }                         \
  void fn(const char *metric, float value, const Tag *tags, size_t count)                                           \
  {                                                                                                                  \
    send_list(metric, kind, value, tags, count);                                                                     \
  }

// Plain gauges get no span form, and only timings and histograms get float forms, both kinds that
// the float send_internal accepts.
STATSD_INT_FORMS(counter, Kind::Counter)
STATSD_SPAN_FORM(counter, Kind::Counter, int64_t)
STATSD_INT_FORMS(gauge, Kind::Gauge)
STATSD_INT_FORMS(gauge_inc, Kind::GaugeInc)
STATSD_SPAN_FORM(gauge_inc, Kind::GaugeInc, int64_t)
STATSD_INT_FORMS(gauge_dec, Kind::GaugeDec)
STATSD_SPAN_FORM(gauge_dec, Kind::GaugeDec, int64_t)
STATSD_INT_FORMS(timing, Kind::Timing)
STATSD_SPAN_FORM(timing, Kind::Timing, int64_t)
STATSD_FLOAT_FORMS(timing, Kind::Timing)
STATSD_SPAN_FORM(timing, Kind::Timing, float)
STATSD_INT_FORMS(histogram, Kind::Histogram)
STATSD_SPAN_FORM(histogram, Kind::Histogram, int64_t)
STATSD_FLOAT_FORMS(histogram, Kind::Histogram)
STATSD_SPAN_FORM(histogram, Kind::Histogram, float)
} // namespace statsd
