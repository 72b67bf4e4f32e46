/*
 * Exercises the socket calls and OsSocket against real sockets on the local machine, over UDP, TCP
 * and local datagram sockets. A receiver is bound first, on a port the system picks or a path in a
 * fresh temporary folder, and then a sender writes to it. Each test runs on a single thread,
 * relying on the kernel to queue data and connections until they are read. Besides delivery, the
 * tests pin down the failure rules: which closed sockets reopen, and which error is left behind.
 */
#include <osApiWrappers/tarsSockets.h>

#include <cerrno>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

namespace
{
constexpr int V4_SIZE = int(sizeof(sockaddr_in));

// A socket bound to 127.0.0.1 on a port the system picks.
struct BoundSocket
{
  int fd = -1;
  sockets::SocketAddr<OSAF_IPV4> addr{};

  BoundSocket(int kind)
  {
    fd = os_socket_open(OSAF_IPV4, kind);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(os_socket_addr_from_string(OSAF_IPV4, "127.0.0.1:0", &addr, V4_SIZE), 0);
    EXPECT_EQ(os_socket_bind(fd, &addr, V4_SIZE), 0);
    // The bind asked for port 0, so the real port has to be read back before anyone can send here.
    socklen_t len = V4_SIZE;
    EXPECT_EQ(getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len), 0);
  }
  ~BoundSocket()
  {
    if (fd >= 0)
      os_socket_close(fd);
  }
  // Waits up to 30 seconds, so a lost datagram shows as a failed expectation. The text is built
  // from the received length, as the data carries no terminator.
  std::string receive()
  {
    EXPECT_EQ(os_socket_wait_readable(fd, 30, 0), 1) << "nothing arrived";
    char buf[256];
    sockaddr_storage from{};
    int from_len = sizeof(from);
    int n = os_socket_recvfrom(fd, buf, sizeof(buf), 0, &from, &from_len);
    return n < 0 ? std::string("<error>") : std::string(buf, size_t(n));
  }
};

TEST(Loopback, DatagramSentToIpv4Arrives)
{
  BoundSocket rx(OST_DGRAM);
  OsSocket tx(OSAF_IPV4, OST_DGRAM, true);
  ASSERT_GE(tx.descriptor(), 0);
  EXPECT_EQ(tx.sendToIPv4(rx.addr, "metric:1|c", 10, 0), 10);
  EXPECT_EQ(rx.receive(), "metric:1|c");
}

TEST(Loopback, SendToAfterCloseReopensAndDelivers)
{
  BoundSocket rx(OST_DGRAM);
  OsSocket tx(OSAF_IPV4, OST_DGRAM, true);
  tx.close();
  EXPECT_EQ(tx.descriptor(), -1);
  tx.close(); // closing a closed socket does nothing
  // The descriptor is -1, so the first send fails with EBADF; for a datagram socket sendTo() then
  // opens a new one and sends again.
  EXPECT_EQ(tx.sendTo(&rx.addr, V4_SIZE, "again", 5, 0), 5);
  EXPECT_GE(tx.descriptor(), 0);
  EXPECT_EQ(rx.receive(), "again");
}

// A stream has a connection that a new descriptor would not restore, so send() just reports the
// error.
TEST(Loopback, StreamSendOnClosedSocketFailsWithoutReopen)
{
  OsSocket tx(OSAF_IPV4, OST_STREAM, false);
  EXPECT_EQ(tx.descriptor(), -1);
  EXPECT_EQ(tx.send("x", 1, 0), -1);
  EXPECT_EQ(tx.lastError(), EBADF);
  EXPECT_EQ(tx.descriptor(), -1);
}

TEST(Loopback, TcpListenConnectSendAccept)
{
  BoundSocket server(OST_STREAM);
  // -1 selects the default backlog.
  ASSERT_EQ(os_socket_listen(server.fd, -1), 0);
  int backlog = 0;
  socklen_t len = sizeof(backlog);
  // A listening socket says so; the backlog itself is not readable back.
  ASSERT_EQ(getsockopt(server.fd, SOL_SOCKET, SO_ACCEPTCONN, &backlog, &len), 0);
  EXPECT_EQ(backlog, 1);

  OsSocket client(OSAF_IPV4, OST_STREAM, true);
  EXPECT_EQ(os_socket_set_tcp_nodelay(client.descriptor(), 1), 0);
  // The kernel completes the handshake for a listening socket, so connect and send succeed before
  // accept is called on this same thread.
  ASSERT_EQ(client.connect(server.addr), 0) << client.lastError();
  EXPECT_EQ(client.send("hello", 5, 0), 5);

  sockaddr_storage peer{};
  // Goes in as the room available and comes back as the size of an IPv4 address.
  int peer_len = sizeof(peer);
  int conn = os_socket_accept(server.fd, &peer, &peer_len);
  ASSERT_GE(conn, 0);
  EXPECT_EQ(peer_len, V4_SIZE);
  EXPECT_EQ(os_socket_addr_get_port(&peer, peer_len) > 0, true);
  EXPECT_EQ(os_socket_wait_readable(conn, 30, 0), 1);
  // Zeroed so that the 5 received bytes are followed by a terminator for the string comparison.
  char buf[16] = {};
  EXPECT_EQ(os_socket_recvfrom(conn, buf, sizeof(buf), 0, nullptr, nullptr), 5);
  EXPECT_STREQ(buf, "hello");
  EXPECT_EQ(os_socket_get_error(conn), 0);
  os_socket_close(conn);
}

TEST(Loopback, NonBlockingReceiveSaysTryAgain)
{
  BoundSocket rx(OST_DGRAM);
  ASSERT_EQ(os_socket_set_option(rx.fd, OSO_NONBLOCK, 1), 0);
  // 1000 microseconds become a 1 ms wait, and 0 means it ran out with nothing to read.
  EXPECT_EQ(os_socket_wait_readable(rx.fd, 0, 1000), 0);
  char buf[4];
  EXPECT_EQ(os_socket_recvfrom(rx.fd, buf, sizeof(buf), 0, nullptr, nullptr), -1);
  EXPECT_EQ(os_socket_last_error(), EAGAIN);
  ASSERT_EQ(os_socket_set_option(rx.fd, OSO_NONBLOCK, 0), 0);
  OsSocket s(OSAF_IPV4, OST_DGRAM, true);
  // An unknown option is refused before the descriptor is touched, and OsSocket copies the error
  // into its own field.
  EXPECT_EQ(s.setNonBlocking(OSO_NONBLOCK + 5, 1), -1);
  EXPECT_EQ(s.lastError(), EINVAL);
}

TEST(Loopback, SendNeverRaisesSigpipe)
{
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  // With the other end gone, the write below meets a broken pipe.
  close(pair[1]);
  EXPECT_EQ(os_socket_send(pair[0], "x", 1, 0), -1) << "a SIGPIPE would have ended the test";
  EXPECT_EQ(os_socket_last_error(), EPIPE);
  close(pair[0]);
}

TEST(Loopback, LocalDatagramSocketsTalk)
{
  char dir[] = "/tmp/kelvarn_sock_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string path = std::string(dir) + "/rx";
  // Binding creates a file at this path, so a fresh folder keeps parallel runs apart.
  sockets::SocketAddr<OSAF_UNIX> addr;
  ASSERT_EQ(os_socket_addr_from_string(OSAF_UNIX, path.c_str(), &addr, sizeof(addr)), 0);
  int rx = os_socket_open(OSAF_UNIX, OST_DGRAM);
  ASSERT_GE(rx, 0);
  ASSERT_EQ(os_socket_bind(rx, &addr, sizeof(addr)), 0);
  OsSocket tx(OSAF_UNIX, OST_DGRAM, true);
  EXPECT_EQ(tx.sendTo(&addr, sizeof(addr), "local", 5, 0), 5);
  char buf[8] = {};
  EXPECT_EQ(os_socket_recvfrom(rx, buf, sizeof(buf), 0, nullptr, nullptr), 5);
  EXPECT_STREQ(buf, "local");
  os_socket_close(rx);
  // The socket file outlives its descriptor, and rmdir needs an empty folder, so it goes first.
  unlink(path.c_str());
  rmdir(dir);
}
} // namespace
