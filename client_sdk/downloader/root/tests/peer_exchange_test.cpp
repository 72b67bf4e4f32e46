// Peer exchange as a peer sees it: a plain TCP peer on 127.0.0.1 connects to
// the session's listen port, sends a handshake with the extension bit and
// reads the extended handshake we answer with. The switch takes effect when
// the session is made; switching it later leaves the running session alone.
#include "swarmFixture.h"

#include <libtorrent/bdecode.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace
{
// Reads exactly `n` bytes or fails after the deadline.
bool read_exact(int fd, char *out, size_t n, std::chrono::steady_clock::time_point deadline)
{
  size_t got = 0;
  while (got < n)
  {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0)
      return false;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, int(left.count())) <= 0)
      continue;
    const ssize_t r = ::recv(fd, out + got, n - got, 0);
    if (r <= 0)
      return false;
    got += size_t(r);
  }
  return true;
}

// The extension names ("m" keys) of the extended handshake our session
// sends to a peer of `infoHash` on `port`; empty on no answer.
std::vector<std::string> extended_handshake_names(uint16_t port, const lt::sha1_hash &infoHash)
{
  std::vector<std::string> names;
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  EXPECT_GE(fd, 0);
  if (fd < 0)
    return names;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  if (::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) != 0)
  {
    ADD_FAILURE() << "connect: " << std::strerror(errno);
    ::close(fd);
    return names;
  }
  std::string hello("\x13" "BitTorrent protocol", 20);
  std::string reserved(8, '\0');
  reserved[5] = char(0x10); // extension protocol
  hello += reserved;
  hello.append(infoHash.data(), 20);
  hello += "-KT0001-testpeer0001";
  EXPECT_EQ(::send(fd, hello.data(), hello.size(), MSG_NOSIGNAL), ssize_t(hello.size()));

  char theirs[68];
  if (!read_exact(fd, theirs, sizeof(theirs), deadline))
    ADD_FAILURE() << "no handshake";
  else
  {
    EXPECT_TRUE(theirs[25] & 0x10) << "extension bit";
    EXPECT_EQ(std::memcmp(theirs + 28, infoHash.data(), 20), 0);
    // Messages until the extended handshake (id 20, sub-id 0).
    for (;;)
    {
      unsigned char len[4];
      if (!read_exact(fd, reinterpret_cast<char *>(len), 4, deadline))
      {
        ADD_FAILURE() << "no extended handshake";
        break;
      }
      const uint32_t size = uint32_t(len[0]) << 24 | uint32_t(len[1]) << 16 | uint32_t(len[2]) << 8 | len[3];
      if (size >= (1u << 20))
      {
        ADD_FAILURE() << "message size " << size;
        break;
      }
      std::string body(size, '\0');
      if (size && !read_exact(fd, body.data(), size, deadline))
      {
        ADD_FAILURE() << "message cut short";
        break;
      }
      if (size < 2 || body[0] != 20 || body[1] != 0)
        continue;
      lt::error_code ec;
      lt::bdecode_node dict = lt::bdecode({body.data() + 2, int(size - 2)}, ec);
      EXPECT_FALSE(ec) << ec.message();
      lt::bdecode_node m = dict.dict_find_dict("m");
      EXPECT_TRUE(m);
      for (int i = 0; m && i < m.dict_size(); ++i)
        names.emplace_back(m.dict_at(i).first);
      break;
    }
  }
  ::close(fd);
  return names;
}

bool has_name(const std::vector<std::string> &names, const std::string &name)
{
  return std::find(names.begin(), names.end(), name) != names.end();
}
} // namespace

TEST(PeerExchange, SwitchReadOnlyWhenTheSessionIsMade)
{
  struct Case
  {
    const char *name;
    bool atStart;
    bool afterStart;
    bool offered;
  };
  for (const Case &c : {Case{"on, switched off later", true, false, true},
         Case{"off, switched on later", false, true, false}, Case{"off from the start", false, false, false}})
  {
    SCOPED_TRACE(c.name);
    SwarmPackage package(swarm_manifest());
    LoaderPtr root = make_loopback_loader();
    root->setPeerExchange(c.atStart);
    SwarmProject sp(root, package);
    ASSERT_NE(root->createSession(), nullptr);
    root->setPeerExchange(c.afterStart);
    // Added after the switch: the torrent's extensions come from the session
    // as it was made.
    lt::torrent_handle h = sp.add(*root, {});
    // Incoming peers are taken once the torrent has checked its files.
    ASSERT_TRUE(wait_until([&] {
      const lt::torrent_status st = h.status();
      return st.state == lt::torrent_status::downloading || st.state == lt::torrent_status::seeding;
    }));
    const std::vector<std::string> names =
      extended_handshake_names(root->getSession()->listen_port(), package.infoHash());
    ASSERT_FALSE(names.empty());
    // The other extensions are there either way.
    EXPECT_TRUE(has_name(names, "ut_metadata"));
    EXPECT_EQ(has_name(names, "ut_pex"), c.offered);
  }
}
