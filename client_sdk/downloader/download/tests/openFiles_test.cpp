// The open-descriptor listing: the kernel's TCP table text, and the lines
// for descriptors of each kind this process really holds.
#include <kav/kavdOpenFiles.h>

#include <testing/testDir.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace
{
// Ports in the table are hex after the colon: 1F90 is 8080, D431 is 54321 and 0016 is 22. The
// result is keyed by the inode column, and the longer address of row 4 is parsed like the short
// ones.
TEST(OpenFiles, TcpTableGivesThePortsOfEachSocketInode)
{
  const char *text =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
    "   0: 0100007F:1F90 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 4242 1 0 100 0 0 10 0\n"
    "   1: 0100007F:D431 0100007F:1F90 01 00000000:00000000 00:00000000 00000000  1000        0 4343 1 0 20 4 30 10 -1\n"
    "   2: 0100007F:zz90 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 4444 1\n"
    "   3: 0100007F:0050 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0\n"
    "   4: 00000000000000000000000001000000:0016 00000000000000000000000000000000:0000 0A 00000000:00000000 "
    "00:00000000 00000000     0        0 4545 1\n";
  const std::map<uint64_t, KavdTcpPorts> table = kavd_parse_tcp_table(text);
  // Five rows give three entries: "zz90" in row 2 is no hex number, and row 3 ends before its
  // inode. Such rows are dropped without spoiling the ones after them.
  ASSERT_EQ(table.size(), 3u);
  EXPECT_EQ(table.at(4242).local, 8080);
  EXPECT_EQ(table.at(4242).remote, 0);
  EXPECT_EQ(table.at(4343).local, 54321);
  EXPECT_EQ(table.at(4343).remote, 8080);
  EXPECT_EQ(table.at(4545).local, 22);
  EXPECT_TRUE(kavd_parse_tcp_table("").empty());
  EXPECT_TRUE(kavd_parse_tcp_table("header only").empty());
}

uint16_t port_of(int fd)
{
  sockaddr_in address{};
  // An in-out argument: getsockname needs the buffer size on entry.
  socklen_t length = sizeof(address);
  ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length);
  return ntohs(address.sin_port);
}

TEST(OpenFiles, EachKindOfDescriptorGetsItsLine)
{
  TempDir dir;
  const std::string path = dir.path + "/held.bin";
  const int file = ::open(path.c_str(), O_CREAT | O_RDWR, 0644);
  ASSERT_GE(file, 0);
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port in the address is still zero, so the kernel picks a free one and runs side by side
  // can't collide.
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof(address)), 0);
  ASSERT_EQ(::listen(listener, 1), 0);
  const uint16_t listening = port_of(listener);
  address.sin_port = htons(listening);
  const int client = ::socket(AF_INET, SOCK_STREAM, 0);
  // The kernel completes the connection from the backlog, with no accept. This process therefore
  // holds just the client's end, and one "Connected socket" line is expected.
  ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr *>(&address), sizeof(address)), 0);
  const int udp = ::socket(AF_INET, SOCK_DGRAM, 0);
  int pipeFds[2];
  ASSERT_EQ(::pipe(pipeFds), 0);

  // Starts as -1 so that the 0 below proves the call wrote it.
  int error = -1;
  const std::vector<std::string> lines = kavd_describe_open_files(error);
  EXPECT_EQ(error, 0);
  const auto has = [&](const std::string &line) { return std::count(lines.begin(), lines.end(), line); };
  EXPECT_EQ(has("File " + path), 1);
  EXPECT_EQ(has("Listening socket on port " + std::to_string(listening)), 1);
  EXPECT_EQ(has("Connected socket from port " + std::to_string(port_of(client)) + " to port " +
                std::to_string(listening)), 1);
  // At least, not exactly: the test process may have inherited other sockets or pipes. The pipe's
  // type number below is 4096 >> 12 = 1.
  EXPECT_GE(has("Socket"), 1);
  // Both ends of the pipe are FIFOs.
  EXPECT_GE(has("Other type " + std::to_string(S_IFIFO >> 12)), 2);
  for (int fd : {file, listener, client, udp, pipeFds[0], pipeFds[1]})
    ::close(fd);
}
} // namespace
