/*
 * Checks how addresses are parsed, printed and edited, and the error, user-count and host-name
 * helpers around them. A table drives the parser: each row goes through one parameterised test
 * that either expects an error code or reads the address and port back through the layer's own
 * functions. The other tests cover null input, texts cut to their buffers and families that do not
 * fit an operation. Since the last error survives a success, it is checked right after the call
 * that should have failed.
 */
#include <osApiWrappers/tarsSockets.h>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <thread>

namespace
{
struct ParseCase
{
  // A plain int, so a row can hold a value that is no known family, such as 7.
  int family;
  const char *text;
  // The size told to the parser; some rows give one byte too few to prove that it is refused.
  int size;
  int error; // 0: parses
  // The expected address and port are read only when error is 0, so failing rows leave them out.
  const char *address = "";
  int port = 0;
};

std::string addr_text(const void *addr, int size)
{
  char buf[128];
  EXPECT_EQ(os_socket_addr_to_string(addr, size, buf, sizeof(buf)), 0);
  return buf;
}

class AddrFromString : public testing::TestWithParam<ParseCase>
{};

TEST_P(AddrFromString, GivesAddressPortOrError)
{
  const ParseCase &c = GetParam();
  sockaddr_storage storage;
  // Filled with junk so that a field the parser forgets to clear shows up, for example a port that
  // should read 0 when the text has none.
  memset(&storage, 0xAB, sizeof(storage));
  int r = os_socket_addr_from_string(c.family, c.text, &storage, c.size);
  if (c.error)
  {
    EXPECT_EQ(r, -1);
    EXPECT_EQ(os_socket_last_error(), c.error);
    return;
  }
  ASSERT_EQ(r, 0) << "error " << os_socket_last_error();
  EXPECT_EQ(addr_text(&storage, c.size), c.address);
  EXPECT_EQ(os_socket_addr_get_port(&storage, c.size), c.port);
}

constexpr int V4 = int(sizeof(sockaddr_in));
constexpr int V6 = int(sizeof(sockaddr_in6));
constexpr int UN = int(sizeof(sockaddr_un));

// The port rows sit around the limits: 65535 passes, while 70000, an empty port, a sign and a
// trailing letter fail. The "localhost" rows go through the system's name lookup and need it to
// give 127.0.0.1.
INSTANTIATE_TEST_SUITE_P(Table, AddrFromString,
  testing::Values(ParseCase{OSAF_IPV4, "127.0.0.1:8125", V4, 0, "127.0.0.1", 8125},
    ParseCase{OSAF_IPV4, "127.0.0.1:70000", V4, EINVAL}, ParseCase{OSAF_IPV4, "127.0.0.1:8125x", V4, EINVAL},
    ParseCase{OSAF_IPV4, "127.0.0.1:", V4, EINVAL}, ParseCase{OSAF_IPV4, "127.0.0.1:-1", V4, EINVAL},
    ParseCase{OSAF_IPV4, "127.0.0.1:65535", V4, 0, "127.0.0.1", 65535},
    ParseCase{OSAF_IPV4, "localhost", V4, 0, "127.0.0.1", 0},
    ParseCase{OSAF_IPV4, "localhost:99", V4, 0, "127.0.0.1", 99},
    ParseCase{OSAF_IPV6, "[::1]:80", V6, 0, "::1", 80}, ParseCase{OSAF_IPV6, "::1", V6, 0, "::1", 0},
    ParseCase{OSAF_IPV4, "127.0.0.1", V4 - 1, EINVAL}, ParseCase{OSAF_IPV6, "::1", V6 - 1, EINVAL},
    ParseCase{OSAF_UNSPEC, "127.0.0.1", V4, EAFNOSUPPORT}, ParseCase{7, "127.0.0.1", V4, EAFNOSUPPORT},
    ParseCase{OSAF_IPV4, "", V4, EINVAL}, ParseCase{OSAF_UNIX, "/tmp/kelvarn.sock", UN, 0, "/tmp/kelvarn.sock", 0},
    ParseCase{OSAF_UNIX, "/tmp/x", UN - 1, EINVAL}));

TEST(AddrFromString, SizesComeFromThePlatformStructures)
{
  // The IPv4 and IPv6 sizes are fixed numbers because the types must match what the system calls
  // expect byte for byte.
  EXPECT_EQ(sizeof(sockets::SocketAddr<OSAF_IPV4>), 16u);
  EXPECT_EQ(sizeof(sockets::SocketAddr<OSAF_IPV6>), 28u);
  EXPECT_EQ(sizeof(sockets::SocketAddr<OSAF_UNIX>), sizeof(sockaddr_un));
}

TEST(AddrFromString, NullInputsAndLongHostsAreRefused)
{
  sockets::SocketAddr<OSAF_IPV4> a{};
  EXPECT_EQ(os_socket_addr_from_string(OSAF_IPV4, nullptr, &a, V4), -1);
  EXPECT_EQ(os_socket_last_error(), EINVAL);
  EXPECT_EQ(os_socket_addr_from_string(OSAF_IPV4, "1.2.3.4", nullptr, V4), -1);
  EXPECT_EQ(os_socket_last_error(), EINVAL);
  // One character over the 255 limit, so it is refused before a name lookup starts.
  std::string host(256, 'a');
  EXPECT_EQ(os_socket_addr_from_string(OSAF_IPV4, (host + ":80").c_str(), &a, V4), -1);
  EXPECT_EQ(os_socket_last_error(), EINVAL);
}

TEST(AddrFromString, LocalPathIsCutAndTerminated)
{
  sockets::SocketAddr<OSAF_UNIX> un;
  // Longer than sun_path, so the parser keeps what fits and leaves the last byte for the
  // terminator.
  std::string path(300, 'p');
  ASSERT_EQ(os_socket_addr_from_string(OSAF_UNIX, path.c_str(), &un, UN), 0);
  EXPECT_EQ(strlen(un.sun_path), sizeof(un.sun_path) - 1);
  char small[8];
  ASSERT_EQ(os_socket_addr_to_string(&un, UN, small, sizeof(small)), 0);
  // 8 bytes hold 7 characters and the terminator.
  EXPECT_STREQ(small, "ppppppp");
}

TEST(AddrHelpers, PortFamilyAndIpRoundTrip)
{
  sockets::SocketAddr<OSAF_IPV6> a{};
  ASSERT_EQ(os_socket_addr_set_family(&a, V6, OSAF_IPV6), 0);
  EXPECT_EQ(os_socket_addr_get_family(&a, V6), OSAF_IPV6);
  ASSERT_EQ(os_socket_addr_set_port(&a, V6, 443), 0);
  EXPECT_EQ(a.sin6_port, htons(443));
  // The bytes not listed are zero; with the last one set to 1 the address prints in its short
  // form, 2001:db8::1.
  unsigned char ip[16] = {0x20, 0x01, 0x0d, 0xb8};
  ip[15] = 1;
  ASSERT_EQ(os_socket_addr_set_ip(&a, V6, ip, 16), 0);
  EXPECT_EQ(addr_text(&a, V6), "2001:db8::1");
  unsigned char back[16] = {};
  EXPECT_EQ(os_socket_addr_get_ip(&a, V6, back, sizeof(back)), 16);
  EXPECT_EQ(memcmp(back, ip, 16), 0);
  EXPECT_EQ(os_socket_addr_set_ip(&a, V6, ip, 4), -1) << "the length must fit the family";
  EXPECT_EQ(os_socket_last_error(), EINVAL);

  // The size is checked before the family is written, so this refusal leaves the structure as
  // IPv6.
  EXPECT_EQ(os_socket_addr_set_family(&a, V4 - 1, OSAF_IPV4), -1);
  EXPECT_EQ(os_socket_last_error(), EINVAL);
  EXPECT_EQ(os_socket_addr_set_family(&a, V6, OSAF_UNIX), -1);
  EXPECT_EQ(os_socket_last_error(), EAFNOSUPPORT);

  // A zeroed structure has family 0, which the layer does not know, so the reads fail instead of
  // returning a port of 0.
  sockaddr_storage zero{};
  EXPECT_EQ(os_socket_addr_get_family(&zero, sizeof(zero)), OSAF_UNSPEC);
  EXPECT_EQ(os_socket_last_error(), EAFNOSUPPORT);
  EXPECT_EQ(os_socket_addr_get_port(&zero, sizeof(zero)), -1);

  sockets::SocketAddr<OSAF_UNIX> un{};
  // Set by hand, because os_socket_addr_set_family() refuses the local family.
  un.sun_family = AF_UNIX;
  EXPECT_EQ(os_socket_addr_set_port(&un, UN, 80), 0) << "accepted, nothing stored";
  EXPECT_EQ(os_socket_addr_get_port(&un, UN), 0);
}

TEST(SocketErrors, TextForKnownAndUnknownCodes)
{
  char buf[128];
  EXPECT_STREQ(os_socket_error_string(EAGAIN, buf, sizeof(buf)), strerrordesc_np(EAGAIN));
  // Far above the platform's error codes, so the number itself is printed. In the 5-byte buffer
  // below, 4 characters of the text remain.
  EXPECT_STREQ(os_socket_error_string(98765, buf, sizeof(buf)), "Unknown error 98765");
  char tiny[5];
  EXPECT_STREQ(os_socket_error_string(98765, tiny, sizeof(tiny)), "Unkn");
}

TEST(SocketErrors, OpenRefusesIpv6AndUnknownKinds)
{
  EXPECT_EQ(os_socket_open(OSAF_IPV6, OST_STREAM), -1);
  EXPECT_EQ(os_socket_last_error(), EINVAL);
  EXPECT_EQ(os_socket_open(OSAF_IPV4, 2), -1);
  EXPECT_EQ(os_socket_last_error(), EINVAL);
  // Descriptor 0 belongs to the test process, but the option is refused before it is used.
  EXPECT_EQ(os_socket_set_option(0, 1, 1), -1);
  EXPECT_EQ(os_socket_last_error(), EINVAL);
}

TEST(SocketErrors, LastErrorIsPerThread)
{
  // Fails on purpose to leave EINVAL on this thread; the new thread starts with its own value of 0
  // and does not disturb it.
  os_socket_open(OSAF_IPV6, OST_STREAM);
  int other = -1;
  std::thread([&] { other = os_socket_last_error(); }).join();
  EXPECT_EQ(other, 0);
  EXPECT_EQ(*os_socket_last_error_ptr(), EINVAL);
}

TEST(SocketLayer, UserCountNeverGoesBelowZero)
{
  int base = sockets_user_count();
  EXPECT_EQ(sockets_init(), 0);
  EXPECT_EQ(sockets_user_count(), base + 1);
  EXPECT_EQ(sockets_shutdown(), 0);
  // The count is back at base here, so base + 2 more calls are two too many, and it must stop at
  // 0. Starting from base rather than 0 allows for users counted earlier in the process.
  for (int i = 0; i < base + 2; i++)
    sockets_shutdown();
  EXPECT_EQ(sockets_user_count(), 0);
}

TEST(SocketLayer, HostnameOrFallback)
{
  char buf[256];
  ASSERT_NE(os_get_hostname(buf, sizeof(buf), nullptr), nullptr);
  EXPECT_GT(strlen(buf), 0u);
  // Room for the terminator alone: gethostname fails, and the fallback is cut to an empty text.
  char one[1];
  EXPECT_STREQ(os_get_hostname(one, sizeof(one), "fallback"), "") << "a name that does not fit takes the cut fallback";
  EXPECT_EQ(os_get_hostname(one, sizeof(one), nullptr), nullptr);
}
} // namespace
