#pragma once
// What the statsd tests share: a real UDP listener on 127.0.0.1 reading the
// client's datagrams, a logger that keeps the client's messages, an SDK log
// capture, and a fixture that starts every test from a fresh client.
#include <launcher/statsd.h>
#include <osApiWrappers/tarsDelayedAction.h>
#include <osApiWrappers/tarsProcess.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class UdpListener
{
public:
  UdpListener()
  {
    fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof(a)) != 0)
      ADD_FAILURE() << "cannot bind a UDP listener on 127.0.0.1";
    socklen_t len = sizeof(a);
    getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
    boundPort = ntohs(a.sin_port);
  }
  ~UdpListener()
  {
    if (fd >= 0)
      close(fd);
  }
  UdpListener(const UdpListener &) = delete;
  UdpListener &operator=(const UdpListener &) = delete;

  uint16_t port() const { return boundPort; }

  // The next datagram, or nothing when none came within the time.
  std::optional<std::string> receive(int timeout_ms = 2000)
  {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) != 1)
      return std::nullopt;
    char buf[2048];
    ssize_t n = recv(fd, buf, sizeof(buf), 0);
    if (n < 0)
      return std::nullopt;
    return std::string(buf, size_t(n));
  }
  // True when nothing came before now: a datagram the listener sends to
  // itself is the first one it reads. The client sends in its caller's
  // call, and loopback hands a datagram to its socket within the send, so
  // whatever the client sent before is already here.
  bool quiet()
  {
    static const std::string witness = "quiet-witness";
    sockaddr_in self{};
    self.sin_family = AF_INET;
    self.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    self.sin_port = htons(boundPort);
    if (sendto(fd, witness.data(), witness.size(), 0, reinterpret_cast<sockaddr *>(&self), sizeof(self)) < 0)
      return false;
    return receive().value_or("") == witness;
  }

private:
  int fd = -1;
  uint16_t boundPort = 0;
};

// A port on 127.0.0.1 where nobody listens (bound once, then closed).
inline uint16_t closed_udp_port()
{
  UdpListener l;
  return l.port();
}

class RecordingLogger final : public statsd::ILogger
{
public:
  void logError(const char *format, va_list args) override { keep(errors, format, args); }
  void logInfo(const char *format, va_list args) override { keep(infos, format, args); }

  bool hasError(const std::string &part) const { return contains(errors, part); }
  bool hasInfo(const std::string &part) const { return contains(infos, part); }
  int infoCount(const std::string &part) const
  {
    std::lock_guard<std::mutex> g(m);
    int n = 0;
    for (auto &l : infos)
      n += l.find(part) != std::string::npos;
    return n;
  }
  bool empty() const
  {
    std::lock_guard<std::mutex> g(m);
    return errors.empty() && infos.empty();
  }
  std::string all() const
  {
    std::lock_guard<std::mutex> g(m);
    std::string s;
    for (auto &l : errors)
      s += "E " + l + "\n";
    for (auto &l : infos)
      s += "I " + l + "\n";
    return s;
  }

  std::vector<std::string> errors, infos;

private:
  void keep(std::vector<std::string> &to, const char *format, va_list args)
  {
    char buf[2048];
    vsnprintf(buf, sizeof(buf), format, args);
    std::lock_guard<std::mutex> g(m);
    to.push_back(buf);
  }
  bool contains(const std::vector<std::string> &v, const std::string &part) const
  {
    std::lock_guard<std::mutex> g(m);
    for (auto &l : v)
      if (l.find(part) != std::string::npos)
        return true;
    return false;
  }
  mutable std::mutex m;
};

class StatsdTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    init_main_thread_id();
    statsd::reset_state();
  }
  void TearDown() override { statsd::reset_state(); }

  // The launcher's set-up: new format with its fixed tags.
  bool initNew(uint16_t port, const char *project = "P", const char *server = "127.0.0.1")
  {
    return statsd::init_impl(&logger, prefixParts, server, port, "production", "production", "launcher", "mac",
      project, "host_client");
  }
  bool initOld(uint16_t port, const char *const *parts = nullptr)
  {
    return statsd::init_impl(&logger, parts ? parts : prefixParts, "127.0.0.1", port, nullptr, nullptr, nullptr,
      nullptr, nullptr, nullptr);
  }
  // Runs the main thread's delayed actions until `done` or about 5 s.
  template <typename F>
  bool pumpUntil(F done)
  {
    for (int i = 0; i < 5000 && !done(); i++)
    {
      perform_delayed_actions();
      usleep(1000);
    }
    return done();
  }

  static constexpr const char *prefixParts[] = {"production", "launcher", "mac", nullptr};
  RecordingLogger logger;
  UdpListener listener;
};
