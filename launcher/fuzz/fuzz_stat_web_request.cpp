// Requests from outside reaching the local status server: the bytes go as
// one raw request over 127.0.0.1 to the running server (the library's
// parser, the page handler, WebSocket handshakes with their Origin check
// and frames answered from a main-loop snapshot), and split in two they are
// an Origin and a Host for the handshake rule, which lets through only an
// http Origin (or none), and the Host for the rule that only this machine's
// names are answered.
#include "fuzzSupport.h"

#include <launcher/mainThreadCalls.h>
#include <launcher/resourceMounts.h>
#include <launcher/statWebServer.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

namespace
{
int server_port()
{
  static const int port = [] {
    fuzz_quiet_log();
    // A free port, then the server on it with both pages.
    const int probe = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (bind(probe, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
        getsockname(probe, reinterpret_cast<sockaddr *>(&a), &len) != 0)
      std::abort();
    close(probe);
    char folder[] = "/tmp/kelvarn_fuzz_statweb_XXXXXX";
    if (!mkdtemp(folder))
      std::abort();
    std::ofstream(std::string(folder) + "/webui.html") << "<html>ui</html>";
    std::ofstream(std::string(folder) + "/launcher-status.html") << "<html>status</html>";
    static ResourceMounts mounts(false, true);
    mounts.mountFolder("", KavPath(folder));
    start_stat_web_server(&mounts, ntohs(a.sin_port), true);
    if (!stat_web_server_listening())
      std::abort();
    // The main loop's stand-in answers the frames' snapshot tasks.
    std::thread([] {
      for (;;)
      {
        run_main_thread_calls();
        usleep(500);
      }
    }).detach();
    return int(ntohs(a.sin_port));
  }();
  return port;
}

// Each connection from the next of 64 516 loopback addresses: the side that
// ends a connection first keeps its local port in TIME_WAIT for a minute,
// and here that is us (the request's end of input comes first), so from one
// address a long run would use up the ephemeral ports (connect fails after
// some 30 000 inputs). Bound with reuse, so a port whose earlier
// connection waits may serve again.
void bind_next_source(int fd)
{
  static unsigned next = 0;
  const unsigned n = next++ % (254u * 254u);
  sockaddr_in from{};
  from.sin_family = AF_INET;
  from.sin_addr.s_addr = htonl((127u << 24) | (1u << 16) | ((n / 254 + 1) << 8) | (n % 254 + 1));
  const int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (bind(fd, reinterpret_cast<sockaddr *>(&from), sizeof from) != 0)
    std::abort();
}

void send_raw_request(const uint8_t *data, size_t size)
{
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  bind_next_source(fd);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(server_port()));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0)
    std::abort();
  for (size_t sent = 0; sent < size;)
  {
    const ssize_t n = send(fd, data + sent, size - sent, MSG_NOSIGNAL);
    if (n <= 0)
      break;
    sent += size_t(n);
  }
  shutdown(fd, SHUT_WR);
  // Whatever comes back, until the server closes or a second passes.
  pollfd p{fd, POLLIN, 0};
  char buffer[4096];
  while (poll(&p, 1, 1000) > 0 && recv(fd, buffer, sizeof buffer, 0) > 0)
  {
  }
  close(fd);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  send_raw_request(data, size);

  const std::string text(reinterpret_cast<const char *>(data), size);
  const size_t cut = text.find('\n');
  const std::string origin = text.substr(0, cut);
  const std::string host = cut == std::string::npos ? std::string() : text.substr(cut + 1);
  const bool allowed = stat_web_origin_allowed(origin.c_str(), host.c_str());
  if (allowed)
    fuzz_check(strncasecmp(origin.c_str(), "http://", 7) == 0);
  fuzz_check(stat_web_origin_allowed(nullptr, host.c_str()));
  fuzz_check(!stat_web_origin_allowed(origin.c_str(), nullptr));
  const uint32_t port = uint32_t(server_port());
  if (stat_web_host_allowed(host.c_str(), port))
  {
    const std::string suffix = ":" + std::to_string(port);
    const bool named = host == "127.0.0.1" + suffix || strcasecmp(host.c_str(), ("localhost" + suffix).c_str()) == 0 ||
                       host == "[::1]" + suffix;
    fuzz_check(named);
  }
  fuzz_check(!stat_web_host_allowed(nullptr, port));
  return 0;
}
