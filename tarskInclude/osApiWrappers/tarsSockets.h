#pragma once
// A thin layer over BSD sockets with error codes instead of exceptions.
// Every failing call returns -1 (or null / false) and sets the calling
// thread's last error (an errno value; "try again" is always EAGAIN).
// Invalid arguments give EINVAL, an unsupported family EAFNOSUPPORT.
#include <cstdint>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>

enum OsSocketAddressFamily
{
  OSAF_UNSPEC = 0,
  OSAF_IPV4 = 1,
  OSAF_IPV6 = 2,
  OSAF_UNIX = 3,
};

// Socket kinds: stream (TCP for IPv4) and datagram (UDP for IPv4).
enum
{
  OST_STREAM = 0,
  OST_DGRAM = 1,
};

// Engine send flags, mapped to the platform's.
enum
{
  OSSF_DONT_ROUTE = 1 << 0,
  OSSF_OUT_OF_BAND = 1 << 1,
};

// os_socket_set_option options.
enum
{
  OSO_NONBLOCK = 0,
};

namespace sockets
{
// The platform's address structure of each family; helpers take a pointer
// to one and its size, and refuse a size too small for the family.
template <OsSocketAddressFamily F>
struct SocketAddr;
template <>
struct SocketAddr<OSAF_IPV4> : sockaddr_in
{};
template <>
struct SocketAddr<OSAF_IPV6> : sockaddr_in6
{};
template <>
struct SocketAddr<OSAF_UNIX> : sockaddr_un
{};
} // namespace sockets

// Users of the layer; the platform needs no set-up. Both return 0.
int sockets_init();
int sockets_shutdown();
int sockets_user_count();
// Does nothing; kept so callers can name the layer's start.
void sockets_layer_entry();

int os_socket_last_error();
int *os_socket_last_error_ptr();
// The platform's text for `error`, or "Unknown error <n>"; always terminated.
char *os_socket_error_string(int error, char *buffer, int size);

int os_socket_open(int family, int kind);
int os_socket_close(int fd);
int os_socket_connect(int fd, const void *addr, int size);
int os_socket_bind(int fd, const void *addr, int size);
// A negative backlog means 128.
int os_socket_listen(int fd, int backlog);
int os_socket_accept(int fd, void *addr_out, int *size_inout);
// `flags` are OSSF_* bits; SIGPIPE is never raised.
int os_socket_send(int fd, const void *data, int length, int flags);
int os_socket_sendto(int fd, const void *data, int length, int flags, const void *addr, int size);
// `platform_flags` go to recvfrom unchanged.
int os_socket_recvfrom(int fd, void *buffer, int size, int platform_flags, void *addr_out, int *size_inout);
int os_socket_set_option(int fd, int option, int value);
// 1 when readable, 0 when the time passed, -1 on an error.
int os_socket_wait_readable(int fd, int seconds, int microseconds);

// Platform results; the last error is left alone.
int os_socket_set_reuse_addr(int fd, int on);
int os_socket_set_tcp_nodelay(int fd, int on);
int os_socket_set_keepalive(int fd, int on);
int os_socket_set_send_timeout(int fd, int seconds);
int os_socket_set_recv_timeout(int fd, int seconds);
// Sends always pass MSG_NOSIGNAL, so there is nothing to set: 0.
int os_socket_set_no_sigpipe(int fd);
// The socket's pending error, 0 when none (or when it cannot be read).
int os_socket_get_error(int fd);

inline intptr_t os_socket_to_handle(int fd) { return fd; }
uint32_t os_htonl(uint32_t v);
uint32_t os_ntohl(uint32_t v);
uint16_t os_htons(uint16_t v);
uint16_t os_ntohs(uint16_t v);

// Address helpers: 0 on success, -1 with the last error.
// Fills the structure from "host", "host:port" (IPv4) or "[host]:port"
// (IPv6), or takes the text as the path of a local address. A host that is
// not numeric is looked up by name (families configured on the machine).
int os_socket_addr_from_string(int family, const char *text, void *addr, int size);
// The host into an address whose family is set already.
bool os_socket_addr_resolve_host(const char *host, void *addr);
int os_socket_addr_set_port(void *addr, int size, int port);
// Host order; 0 for a local address.
int os_socket_addr_get_port(const void *addr, int size);
int os_socket_addr_set_family(void *addr, int size, int family);
OsSocketAddressFamily os_socket_addr_get_family(const void *addr, int size);
// Numeric text or local path, cut to the buffer and terminated.
int os_socket_addr_to_string(const void *addr, int size, char *buffer, int buffer_size);
// 4 bytes for IPv4, 16 for IPv6, as the structure's family says.
int os_socket_addr_set_ip(void *addr, int size, const void *bytes, int byte_count);
// The bytes written (4 or 16).
int os_socket_addr_get_ip(const void *addr, int size, void *out, int out_size);

// The host name; without one the fallback (copied, terminated) or null.
char *os_get_hostname(char *buffer, int size, const char *fallback);

// A socket that remembers its family, kind and last error and can open
// itself anew. Belongs to one user at a time.
class OsSocket
{
public:
  OsSocket(OsSocketAddressFamily family, int kind, bool create_now);
  ~OsSocket();
  OsSocket(const OsSocket &) = delete;
  OsSocket &operator=(const OsSocket &) = delete;

  void close();
  void reopen();
  int setNonBlocking(int option, int value);
  int connect(const sockets::SocketAddr<OSAF_IPV4> &addr);
  int send(const void *data, int length, int flags);
  // A datagram socket that the system reports destroyed is opened again
  // and the frame sent once more.
  int sendTo(const void *addr, int size, const void *data, int length, int flags);
  int sendToIPv4(const sockets::SocketAddr<OSAF_IPV4> &addr, const void *data, int length, int flags);

  int descriptor() const { return fd; }
  int lastError() const { return error; }
  OsSocketAddressFamily family() const { return addrFamily; }
  int kind() const { return sockKind; }

private:
  int remember(int result);

  int fd = -1;
  int error = 0;
  OsSocketAddressFamily addrFamily;
  int sockKind;
};
