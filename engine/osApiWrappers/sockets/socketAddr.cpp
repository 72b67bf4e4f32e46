// Socket addresses: text to address and back for IPv4 and IPv6, and name resolution.
// A family this layer does not know is refused with EAFNOSUPPORT.
#include <osApiWrappers/tarsSockets.h>
#include "socketError.h"

#include <arpa/inet.h>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <netdb.h>

namespace
{
// The longest host text accepted, without the terminator: 255 characters fill the name buffer in
// resolve_and_port(), 256 are refused.
constexpr int MAX_HOST_LEN = 255;

// The structure size a family needs, 0 for a family this layer does not know.
int family_size(int af)
{
  switch (af)
  {
    case AF_INET: return int(sizeof(sockaddr_in));
    case AF_INET6: return int(sizeof(sockaddr_in6));
    case AF_UNIX: return int(sizeof(sockaddr_un));
    default: return 0;
  }
}

// An unknown value becomes AF_UNSPEC, for which family_size() gives 0, so callers test for it
// before comparing sizes.
int platform_family(int family)
{
  switch (family)
  {
    case OSAF_IPV4: return AF_INET;
    case OSAF_IPV6: return AF_INET6;
    case OSAF_UNIX: return AF_UNIX;
    default: return AF_UNSPEC;
  }
}

// The platform family of a structure that is large enough for it; 0 with the
// last error set otherwise.
int checked_family(const void *addr, int size)
{
  // The family field must lie inside the buffer before it is read. The comma drops socket_fail()'s
  // -1, so callers test for 0; AF_UNSPEC, itself 0, has no size and is refused below.
  if (!addr || size < int(sizeof(sa_family_t)))
    return socket_fail(EINVAL), 0;
  int af = static_cast<const sockaddr *>(addr)->sa_family;
  int need = family_size(af);
  if (!need)
    return socket_fail(EAFNOSUPPORT), 0;
  if (size < need)
    return socket_fail(EINVAL), 0;
  return af;
}

// dst_size must be at least 1, or the subtraction wraps. src needs no terminator: 300 characters
// into an 8-byte buffer give 7 and a zero.
void copy_cut(char *dst, int dst_size, const char *src, size_t len)
{
  size_t n = len < size_t(dst_size) - 1 ? len : size_t(dst_size) - 1;
  memcpy(dst, src, n);
  dst[n] = 0;
}

// A decimal port up to the end of the text, at most 65535.
bool parse_port(const char *text, int &port)
{
  const char *end = text + strlen(text);
  if (text == end)
    return false;
  // from_chars takes no sign or leading space for an unsigned value, so "-1" fails at once.
  // "8125x" stops before the end, and "70000" parses but fails the range test.
  unsigned value = 0;
  auto r = std::from_chars(text, end, value);
  if (r.ec != std::errc() || r.ptr != end || value > 65535)
    return false;
  port = int(value);
  return true;
}

// getaddrinfo's failures are not errno values; a lookup that found nothing
// reads as an unreachable host.
int lookup_error(int gai)
{
  // A lookup that reports success with no result also comes here, with 0, and ends as
  // EHOSTUNREACH.
  if (gai == EAI_SYSTEM && errno)
    return errno;
  if (gai == EAI_MEMORY)
    return ENOMEM;
  if (gai == EAI_FAMILY)
    return EAFNOSUPPORT;
  return EHOSTUNREACH;
}

// The family must already be stored in addr, because the host lookup reads it from there.
int resolve_and_port(const char *host, size_t host_len, const char *port_text, void *addr, int size)
{
  int port = 0;
  // The port is parsed before the lookup, so a malformed one costs no name query.
  if (host_len > MAX_HOST_LEN || (port_text && !parse_port(port_text, port)))
    return socket_fail(EINVAL);
  // The host part ends at a colon or bracket inside the caller's text, so it is copied out to get
  // its own terminator.
  char name[MAX_HOST_LEN + 1];
  memcpy(name, host, host_len);
  name[host_len] = 0;
  if (!os_socket_addr_resolve_host(name, addr))
    return -1;
  // Set last, because a name lookup overwrites the whole structure, port included.
  return port_text ? os_socket_addr_set_port(addr, size, port) : 0;
}
} // namespace

// Accepts "host", "host:port", "[v6]:port", a bare IPv6 host or a local path. Without a port the
// port field stays 0.
int os_socket_addr_from_string(int family, const char *text, void *addr, int size)
{
  if (!text || !*text || !addr || size <= 0)
    return socket_fail(EINVAL);
  // Clearing comes before the family is stored, or it would wipe it. A call that fails after this
  // point has already changed the buffer.
  memset(addr, 0, size_t(size));
  int af = platform_family(family);
  if (af == AF_UNSPEC)
    return socket_fail(EAFNOSUPPORT);
  if (size < family_size(af))
    return socket_fail(EINVAL);
  static_cast<sockaddr *>(addr)->sa_family = sa_family_t(af);

  if (af == AF_UNIX)
  {
    auto *un = static_cast<sockaddr_un *>(addr);
    // A path longer than sun_path is cut, not refused.
    copy_cut(un->sun_path, int(sizeof(un->sun_path)), text, strlen(text));
    return 0;
  }
  if (af == AF_INET6)
  {
    // In "[::1]:80" close points at the bracket, so the host is the 3 characters "::1" and the
    // port text is "80". Without that form the whole text is the host, since its colons belong to
    // the address.
    const char *close = text[0] == '[' ? strstr(text, "]:") : nullptr;
    if (close)
      return resolve_and_port(text + 1, size_t(close - text - 1), close + 2, addr, size);
    return resolve_and_port(text, strlen(text), nullptr, addr, size);
  }
  if (const char *colon = strchr(text, ':'))
    return resolve_and_port(text, size_t(colon - text), colon + 1, addr, size);
  return resolve_and_port(text, strlen(text), nullptr, addr, size);
}

// addr must hold its family and be large enough for it; no size is passed to check that.
bool os_socket_addr_resolve_host(const char *host, void *addr)
{
  if (!host || !addr)
    return socket_fail(EINVAL), false;
  int af = static_cast<sockaddr *>(addr)->sa_family;
  void *field = nullptr;
  if (af == AF_INET)
    field = &static_cast<sockaddr_in *>(addr)->sin_addr;
  else if (af == AF_INET6)
    field = &static_cast<sockaddr_in6 *>(addr)->sin6_addr;
  else
    return socket_fail(EAFNOSUPPORT), false;
  // A numeric address needs no lookup, and only the address field changes, so a port already
  // stored survives.
  if (inet_pton(af, host, field) == 1)
    return true;

  addrinfo hints{};
  // Asking for this one family keeps the result's layout the same as the caller's structure.
  hints.ai_family = af;
  hints.ai_flags = AI_ADDRCONFIG;
  addrinfo *found = nullptr;
  int r = getaddrinfo(host, nullptr, &hints, &found);
  if (r != 0 || !found)
  {
    socket_fail(lookup_error(r));
    if (found)
      freeaddrinfo(found);
    return false;
  }
  // Only the first result is used, and the copy is capped at the family's size, which is the room
  // the caller must provide.
  size_t n = found->ai_addrlen < size_t(family_size(af)) ? found->ai_addrlen : size_t(family_size(af));
  memcpy(addr, found->ai_addr, n);
  freeaddrinfo(found);
  return true;
}

// The port is stored in network byte order. A local address has no port: the call succeeds and
// stores nothing.
int os_socket_addr_set_port(void *addr, int size, int port)
{
  int af = checked_family(addr, size);
  if (!af)
    return -1;
  if (port < 0 || port > 65535)
    return socket_fail(EINVAL);
  if (af == AF_INET)
    static_cast<sockaddr_in *>(addr)->sin_port = htons(uint16_t(port));
  else if (af == AF_INET6)
    static_cast<sockaddr_in6 *>(addr)->sin6_port = htons(uint16_t(port));
  return 0;
}

// Returns -1 for a bad address, and 0 for a local one or a port not set.
int os_socket_addr_get_port(const void *addr, int size)
{
  int af = checked_family(addr, size);
  if (!af)
    return -1;
  if (af == AF_INET)
    return ntohs(static_cast<const sockaddr_in *>(addr)->sin_port);
  if (af == AF_INET6)
    return ntohs(static_cast<const sockaddr_in6 *>(addr)->sin6_port);
  return 0;
}

// Does not use checked_family(), because the structure may not carry a valid family yet. Bytes
// other than the family are left as they were.
int os_socket_addr_set_family(void *addr, int size, int family)
{
  if (!addr)
    return socket_fail(EINVAL);
  if (family != OSAF_IPV4 && family != OSAF_IPV6)
    return socket_fail(EAFNOSUPPORT);
  int af = platform_family(family);
  if (size < family_size(af))
    return socket_fail(EINVAL);
  static_cast<sockaddr *>(addr)->sa_family = sa_family_t(af);
  return 0;
}

// OSAF_UNSPEC also stands for a failed check, with the reason in the last error.
OsSocketAddressFamily os_socket_addr_get_family(const void *addr, int size)
{
  switch (checked_family(addr, size))
  {
    case AF_INET: return OSAF_IPV4;
    case AF_INET6: return OSAF_IPV6;
    case AF_UNIX: return OSAF_UNIX;
    default: return OSAF_UNSPEC;
  }
}

// Writes the address without its port. The buffer is emptied first, so a refused address leaves ""
// rather than old text.
int os_socket_addr_to_string(const void *addr, int size, char *buffer, int buffer_size)
{
  if (!buffer || buffer_size <= 0)
    return socket_fail(EINVAL);
  buffer[0] = 0;
  int af = checked_family(addr, size);
  if (!af)
    return -1;
  if (af == AF_UNIX)
  {
    const auto *un = static_cast<const sockaddr_un *>(addr);
    // strnlen, because a path that fills sun_path may have no terminator.
    copy_cut(buffer, buffer_size, un->sun_path, strnlen(un->sun_path, sizeof(un->sun_path)));
    return 0;
  }
  char text[INET6_ADDRSTRLEN];
  const void *field = af == AF_INET ? static_cast<const void *>(&static_cast<const sockaddr_in *>(addr)->sin_addr)
                                    : static_cast<const void *>(&static_cast<const sockaddr_in6 *>(addr)->sin6_addr);
  if (!inet_ntop(af, field, text, sizeof(text)))
    return socket_fail(errno);
  copy_cut(buffer, buffer_size, text, strlen(text));
  return 0;
}

// The bytes are in network order and copied as they are; the count must match the stored family, 4
// for IPv4 and 16 for IPv6.
int os_socket_addr_set_ip(void *addr, int size, const void *bytes, int byte_count)
{
  int af = checked_family(addr, size);
  if (!af)
    return -1;
  if (!bytes)
    return socket_fail(EINVAL);
  if (af == AF_INET && byte_count == 4)
    memcpy(&static_cast<sockaddr_in *>(addr)->sin_addr, bytes, 4);
  else if (af == AF_INET6 && byte_count == 16)
    memcpy(&static_cast<sockaddr_in6 *>(addr)->sin6_addr, bytes, 16);
  else
    return socket_fail(af == AF_UNIX ? EAFNOSUPPORT : EINVAL);
  return 0;
}

// Returns the number of bytes written, 4 or 16, not 0, so a caller can tell the family from the
// result.
int os_socket_addr_get_ip(const void *addr, int size, void *out, int out_size)
{
  int af = checked_family(addr, size);
  if (!af)
    return -1;
  if (af == AF_UNIX)
    return socket_fail(EAFNOSUPPORT);
  int n = af == AF_INET ? 4 : 16;
  if (!out || out_size < n)
    return socket_fail(EINVAL);
  if (af == AF_INET)
    memcpy(out, &static_cast<const sockaddr_in *>(addr)->sin_addr, 4);
  else
    memcpy(out, &static_cast<const sockaddr_in6 *>(addr)->sin6_addr, 16);
  return n;
}
