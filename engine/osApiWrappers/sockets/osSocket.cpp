// OsSocket: a socket object over the socket calls, remembering its last error.
// The descriptor is closed with the object.
#include <osApiWrappers/tarsSockets.h>
#include <debug/tarsLog.h>

#include <cerrno>

OsSocket::OsSocket(OsSocketAddressFamily family, int kind, bool create_now) : addrFamily(family), sockKind(kind)
{
  if (create_now)
    remember(fd = os_socket_open(family, kind));
}

OsSocket::~OsSocket() { close(); }

int OsSocket::remember(int result)
{
  if (result == -1)
    error = os_socket_last_error();
  return result;
}

void OsSocket::close()
{
  if (fd >= 0)
    os_socket_close(fd);
  fd = -1;
}

void OsSocket::reopen()
{
  close();
  remember(fd = os_socket_open(addrFamily, sockKind));
}

int OsSocket::setNonBlocking(int option, int value) { return remember(os_socket_set_option(fd, option, value)); }

int OsSocket::connect(const sockets::SocketAddr<OSAF_IPV4> &addr)
{
  return remember(os_socket_connect(fd, &addr, int(sizeof(sockaddr_in))));
}

int OsSocket::send(const void *data, int length, int flags) { return remember(os_socket_send(fd, data, length, flags)); }

int OsSocket::sendTo(const void *addr, int size, const void *data, int length, int flags)
{
  int r = os_socket_sendto(fd, data, length, flags, addr, size);
  int err = os_socket_last_error();
  // A datagram socket can be closed under its user; Linux reports that as
  // EBADF where other systems say EINVAL.
  if (r == -1 && sockKind == OST_DGRAM && (err == EINVAL || err == EBADF))
  {
    char where[32];
    if (os_socket_addr_to_string(addr, size, where, int(sizeof(where))) != 0)
      where[0] = 0;
    logdbg("[network] failed to send UDP frame to %s. socket had been destroyed.", where);
    reopen();
    if (fd >= 0)
      return remember(os_socket_sendto(fd, data, length, flags, addr, size));
    return -1;
  }
  return remember(r);
}

int OsSocket::sendToIPv4(const sockets::SocketAddr<OSAF_IPV4> &addr, const void *data, int length, int flags)
{
  return sendTo(&addr, int(sizeof(sockaddr_in)), data, length, flags);
}
