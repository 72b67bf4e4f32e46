#pragma once
// Test helpers: a listener on 127.0.0.1 with a thread per connection, and
// on it a plain HTTP server. Each connection carries one request.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct SeenRequest
{
  std::string method;
  std::string target;
  std::vector<std::string> headerLines; // in the order sent
  std::string body;
  std::string serverName; // the TLS client's SNI, if any

  std::string header(std::string_view name) const
  {
    for (const std::string &line : headerLines)
      if (line.size() > name.size() && strncasecmp(line.c_str(), name.data(), name.size()) == 0 &&
          line[name.size()] == ':')
        return line.substr(line.find_first_not_of(' ', name.size() + 1));
    return {};
  }
};

inline bool send_text(int fd, std::string_view text)
{
  while (!text.empty())
  {
    const ssize_t n = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
    if (n <= 0)
      return false;
    text.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Waits (at most `limit`) until the client closes its side.
inline void wait_for_close(int fd, std::chrono::milliseconds limit = std::chrono::seconds(20))
{
  pollfd p{fd, POLLIN, 0};
  char scratch[256];
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end)
    if (::poll(&p, 1, 100) > 0 && ::recv(fd, scratch, sizeof scratch, 0) <= 0)
      return;
}

inline std::string http_answer(int status, std::string_view body, std::string_view extraHeaders = "")
{
  return "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n" + std::string(extraHeaders) + "\r\n" + std::string(body);
}

inline void answer(int fd, int status, std::string_view body, std::string_view extraHeaders = "")
{
  send_text(fd, http_answer(status, body, extraHeaders));
}

// Reads one request through `recv(buffer, size)` (a socket or a TLS
// session): the head, then as many body bytes as Content-Length says.
template <typename Recv> bool read_http_request(Recv recv, SeenRequest &out)
{
  std::string data;
  char buffer[4096];
  size_t headEnd;
  while ((headEnd = data.find("\r\n\r\n")) == std::string::npos)
  {
    const ssize_t n = recv(buffer, sizeof buffer);
    if (n <= 0)
      return false;
    data.append(buffer, static_cast<size_t>(n));
  }
  size_t pos = data.find("\r\n");
  const std::string first = data.substr(0, pos);
  out.method = first.substr(0, first.find(' '));
  out.target = first.substr(first.find(' ') + 1, first.rfind(' ') - first.find(' ') - 1);
  while (pos < headEnd)
  {
    const size_t next = data.find("\r\n", pos + 2);
    out.headerLines.push_back(data.substr(pos + 2, next - pos - 2));
    pos = next;
  }
  const std::string lengthText = out.header("Content-Length");
  const size_t length = lengthText.empty() ? 0 : std::stoul(lengthText);
  out.body = data.substr(headEnd + 4);
  while (out.body.size() < length)
  {
    const ssize_t n = recv(buffer, sizeof buffer);
    if (n <= 0)
      return false;
    out.body.append(buffer, static_cast<size_t>(n));
  }
  return true;
}

// Listens on a loopback address (a free port) and hands each accepted socket to
// `serve` on a thread of its own, so a stalled answer holds up no other;
// `serve` need not close it. Joins everything on destruction.
class LoopbackListener
{
public:
  // `port` 0 takes a free one.
  explicit LoopbackListener(std::function<void(int fd)> serveFn, const char *address = "127.0.0.1", int port = 0)
      : serve(std::move(serveFn)), boundAddress(address)
  {
    listener = bind_loopback(address, port);
    if (listener < 0)
      std::abort();
    portNumber = bound_port(listener);
    worker = std::thread([this] { loop(); });
  }

  // A listening socket on the loopback address and port (0: a free one),
  // or -1 when the port is taken there.
  static int bind_loopback(const char *address, int port)
  {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    if (::inet_pton(AF_INET, address, &addr.sin_addr) != 1 || (ntohl(addr.sin_addr.s_addr) >> 24) != 127)
      std::abort();
    if (::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 || ::listen(fd, 16) != 0)
    {
      ::close(fd);
      return -1;
    }
    return fd;
  }
  static int bound_port(int fd)
  {
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    if (::getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len) != 0)
      std::abort();
    return ntohs(addr.sin_port);
  }
  // Takes over a socket from bind_loopback.
  LoopbackListener(std::function<void(int fd)> serveFn, const char *address, int boundFd, bool)
      : serve(std::move(serveFn)), boundAddress(address), listener(boundFd), portNumber(bound_port(boundFd))
  {
    worker = std::thread([this] { loop(); });
  }
  ~LoopbackListener()
  {
    stopping = true;
    worker.join();
    ::close(listener);
  }
  LoopbackListener(const LoopbackListener &) = delete;
  LoopbackListener &operator=(const LoopbackListener &) = delete;

  int port() const { return portNumber; }
  const std::string &address() const { return boundAddress; }
  size_t connections() const { return accepted.load(); }

private:
  void loop()
  {
    pollfd p{listener, POLLIN, 0};
    std::vector<std::thread> threads;
    while (!stopping)
    {
      if (::poll(&p, 1, 50) <= 0)
        continue;
      const int fd = ::accept(listener, nullptr, nullptr);
      if (fd < 0)
        continue;
      ++accepted;
      // A client that never finishes cannot hold a test forever.
      timeval limit{20, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
      threads.emplace_back([this, fd] {
        serve(fd);
        ::close(fd);
      });
    }
    for (std::thread &t : threads)
      t.join();
  }

  std::function<void(int fd)> serve;
  std::string boundAddress;
  int listener = -1;
  int portNumber = 0;
  std::atomic<bool> stopping{false};
  std::atomic<size_t> accepted{0};
  std::thread worker;
};

// Plain HTTP: the handler writes the whole answer to the socket (so it can
// trickle or stall), then the connection closes.
class LoopbackServer
{
public:
  using Handler = std::function<void(int fd, const SeenRequest &)>;

  explicit LoopbackServer(Handler h, const char *address = "127.0.0.1")
      : handler(std::move(h)), listener([this](int fd) { serve(fd); }, address)
  {
  }

  std::string url(std::string_view path) const
  {
    return "http://" + listener.address() + ":" + std::to_string(port()) + std::string(path);
  }
  int port() const { return listener.port(); }
  std::vector<SeenRequest> requests() const
  {
    std::lock_guard<std::mutex> g(lock);
    return seen;
  }
  size_t connections() const { return listener.connections(); }

private:
  void serve(int fd)
  {
    SeenRequest request;
    if (!read_http_request([fd](char *b, size_t n) { return ::recv(fd, b, n, 0); }, request))
      return;
    {
      std::lock_guard<std::mutex> g(lock);
      seen.push_back(request);
    }
    handler(fd, request);
  }

  Handler handler;
  mutable std::mutex lock;
  std::vector<SeenRequest> seen;
  // Last: its threads use the members above, so it is joined first.
  LoopbackListener listener;
};
