// The socket calls: open, bind, connect, send, receive, poll, with the last error kept per thread.
// Errors are the platform's errno values; callers compare them with the named constants.
#include <osApiWrappers/tarsSockets.h>
#include "socketError.h"

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fcntl.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/time.h>
#include <unistd.h>

namespace
{
// A successful call does not clear this, so it tells something only right after a failure.
thread_local int last_error = 0;
std::atomic<int> users{0};

// Must wrap the system call directly: errno is read here, and another call in between could change
// it.
int checked(int result) { return result < 0 ? socket_fail(errno) : result; }

int platform_send_flags(int flags)
{
  // Set on every send, so writing to a closed peer fails with EPIPE instead of raising SIGPIPE and
  // ending the process.
  int out = MSG_NOSIGNAL;
  if (flags & OSSF_DONT_ROUTE)
    out |= MSG_DONTROUTE;
  if (flags & OSSF_OUT_OF_BAND)
    out |= MSG_OOB;
  return out;
}

int set_int_option(int fd, int level, int name, int value) { return setsockopt(fd, level, name, &value, sizeof(value)); }

// Whole seconds only; 0 means no timeout, so the call may block without limit.
int set_timeout(int fd, int name, int seconds)
{
  timeval tv{};
  tv.tv_sec = seconds;
  return setsockopt(fd, SOL_SOCKET, name, &tv, sizeof(tv));
}
} // namespace

int socket_fail(int error)
{
  // Where the platform gives the two names different values, callers still need to compare with
  // EAGAIN only.
  last_error = error == EWOULDBLOCK ? EAGAIN : error;
  return -1;
}

int sockets_init()
{
  users.fetch_add(1);
  return 0;
}

// A failed exchange reloads n, so the loop retries with the current count and stops at 0. Extra
// shutdowns therefore do nothing, where a plain fetch_sub would go negative.
int sockets_shutdown()
{
  int n = users.load();
  while (n > 0 && !users.compare_exchange_weak(n, n - 1))
  {
  }
  return 0;
}

int sockets_user_count() { return users.load(); }
void sockets_layer_entry() {}

int os_socket_last_error() { return last_error; }
int *os_socket_last_error_ptr() { return &last_error; }

// The text is cut to fit and always terminated when there is a buffer: code 98765 in 5 bytes gives
// "Unkn".
char *os_socket_error_string(int error, char *buffer, int size)
{
  if (!buffer || size <= 0)
    return buffer;
  // strerrordesc_np tells a known code from an unknown one and, unlike
  // strerror, follows no locale.
  if (const char *text = strerrordesc_np(error))
  {
    size_t n = strnlen(text, size_t(size) - 1);
    memcpy(buffer, text, n);
    buffer[n] = 0;
    return buffer;
  }
  char text[48] = "Unknown error ";
  size_t prefix = strlen(text);
  // The prefix is 14 characters and an int takes at most 11, so the number fits in 48 bytes and
  // the last one stays free for the terminator.
  auto r = std::to_chars(text + prefix, text + sizeof(text) - 1, error);
  *r.ptr = 0;
  size_t n = strnlen(text, size_t(size) - 1);
  memcpy(buffer, text, n);
  buffer[n] = 0;
  return buffer;
}

// IPv6 is refused here with EINVAL, although the address functions understand it.
int os_socket_open(int family, int kind)
{
  if (kind != OST_STREAM && kind != OST_DGRAM)
    return socket_fail(EINVAL);
  // SOCK_CLOEXEC keeps programs the process starts from inheriting the socket, which would hold it
  // open after it is closed here.
  int type = (kind == OST_STREAM ? SOCK_STREAM : SOCK_DGRAM) | SOCK_CLOEXEC;
  if (family == OSAF_IPV4)
    return checked(socket(AF_INET, type, kind == OST_STREAM ? IPPROTO_TCP : IPPROTO_UDP));
  if (family == OSAF_UNIX)
    return checked(socket(AF_UNIX, type, 0));
  return socket_fail(EINVAL);
}

int os_socket_close(int fd) { return checked(::close(fd)); }

int os_socket_connect(int fd, const void *addr, int size)
{
  if (!addr || size <= 0)
    return socket_fail(EINVAL);
  return checked(::connect(fd, static_cast<const sockaddr *>(addr), socklen_t(size)));
}

int os_socket_bind(int fd, const void *addr, int size)
{
  if (!addr || size <= 0)
    return socket_fail(EINVAL);
  return checked(::bind(fd, static_cast<const sockaddr *>(addr), socklen_t(size)));
}

// A negative backlog asks for the default of 128.
int os_socket_listen(int fd, int backlog) { return checked(::listen(fd, backlog < 0 ? 128 : backlog)); }

// size_inout gives the room in addr_out and receives the address's real size, which may be larger
// than the room if the address was cut. With no room given, accept is told to skip the address.
int os_socket_accept(int fd, void *addr_out, int *size_inout)
{
  socklen_t len = size_inout && *size_inout > 0 ? socklen_t(*size_inout) : 0;
  int r = ::accept(fd, addr_out && len ? static_cast<sockaddr *>(addr_out) : nullptr, len ? &len : nullptr);
  if (r >= 0 && size_inout)
    *size_inout = int(len);
  return checked(r);
}

int os_socket_send(int fd, const void *data, int length, int flags)
{
  // A null pointer is fine for an empty send. As length is an int, the sent count fits the int
  // result.
  if (length < 0 || (!data && length))
    return socket_fail(EINVAL);
  return checked(int(::send(fd, data, size_t(length), platform_send_flags(flags))));
}

int os_socket_sendto(int fd, const void *data, int length, int flags, const void *addr, int size)
{
  if (length < 0 || (!data && length) || size < 0)
    return socket_fail(EINVAL);
  return checked(int(::sendto(fd, data, size_t(length), platform_send_flags(flags),
    static_cast<const sockaddr *>(addr), socklen_t(size))));
}

// Unlike the send calls, this takes the platform's own MSG_ flags and does not translate them. The
// address size works as in os_socket_accept().
int os_socket_recvfrom(int fd, void *buffer, int size, int platform_flags, void *addr_out, int *size_inout)
{
  if (size < 0 || (!buffer && size))
    return socket_fail(EINVAL);
  socklen_t len = size_inout && *size_inout > 0 ? socklen_t(*size_inout) : 0;
  int r = int(::recvfrom(fd, buffer, size_t(size), platform_flags,
    addr_out && len ? static_cast<sockaddr *>(addr_out) : nullptr, len ? &len : nullptr));
  if (r >= 0 && size_inout)
    *size_inout = int(len);
  return checked(r);
}

int os_socket_set_option(int fd, int option, int value)
{
  if (option != OSO_NONBLOCK)
    return socket_fail(EINVAL);
  // The current flags are read first so that only the non-blocking bit changes.
  int fl = fcntl(fd, F_GETFL);
  if (fl < 0)
    return socket_fail(errno);
  fl = value ? (fl | O_NONBLOCK) : (fl & ~O_NONBLOCK);
  return checked(fcntl(fd, F_SETFL, fl));
}

// Returns 1 when readable, 0 on timeout and -1 on failure. Microseconds round up, so 1 becomes 1
// ms and a short wait does not turn into none; negative parts count as 0, and the total is capped
// at the largest int.
int os_socket_wait_readable(int fd, int seconds, int microseconds)
{
  // poll rather than select: a descriptor past FD_SETSIZE would write
  // outside an fd_set.
  long long ms = (long long)(seconds < 0 ? 0 : seconds) * 1000 + ((microseconds < 0 ? 0 : microseconds) + 999) / 1000;
  pollfd p{fd, POLLIN, 0};
  int r = poll(&p, 1, ms > 0x7fffffff ? 0x7fffffff : int(ms));
  // poll reports a closed descriptor as a ready one, so without this test it would look readable.
  if (r > 0 && (p.revents & POLLNVAL))
    return socket_fail(EBADF);
  return checked(r);
}

int os_socket_set_reuse_addr(int fd, int on) { return set_int_option(fd, SOL_SOCKET, SO_REUSEADDR, on); }
int os_socket_set_tcp_nodelay(int fd, int on) { return set_int_option(fd, IPPROTO_TCP, TCP_NODELAY, on); }
int os_socket_set_keepalive(int fd, int on) { return set_int_option(fd, SOL_SOCKET, SO_KEEPALIVE, on); }
int os_socket_set_send_timeout(int fd, int seconds) { return set_timeout(fd, SO_SNDTIMEO, seconds); }
int os_socket_set_recv_timeout(int fd, int seconds) { return set_timeout(fd, SO_RCVTIMEO, seconds); }
// Nothing to set, as platform_send_flags() already suppresses the signal on each send.
int os_socket_set_no_sigpipe(int) { return 0; }

// Reading SO_ERROR also clears it, so a second call does not see the same pending error.
int os_socket_get_error(int fd)
{
  int value = 0;
  socklen_t len = sizeof(value);
  if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &value, &len) != 0)
    return 0;
  return value;
}

uint32_t os_htonl(uint32_t v) { return htonl(v); }
uint32_t os_ntohl(uint32_t v) { return ntohl(v); }
uint16_t os_htons(uint16_t v) { return htons(v); }
uint16_t os_ntohs(uint16_t v) { return ntohs(v); }

// A host name too long for the buffer makes gethostname fail, and the fallback, cut to fit, is
// used instead. Null comes back when there is no fallback or no buffer.
char *os_get_hostname(char *buffer, int size, const char *fallback)
{
  if (!buffer || size <= 0)
    return nullptr;
  if (gethostname(buffer, size_t(size)) == 0)
  {
    // POSIX does not promise a terminator when the name is cut.
    buffer[size - 1] = 0;
    return buffer;
  }
  if (!fallback)
    return nullptr;
  size_t n = strnlen(fallback, size_t(size) - 1);
  memcpy(buffer, fallback, n);
  buffer[n] = 0;
  return buffer;
}
