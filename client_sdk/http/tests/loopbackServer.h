/*
 * Accepts connections on a port the kernel picks, records each request it reads in full and lets
 * the test's handler write the reply. The constructor is already listening when it returns, so
 * url() can be used at once; loop() then accepts on the worker thread and hands each socket to
 * serve() on another, with the request list shared under a mutex. The destructor joins these
 * threads, so a handler that never returns would block it.
 */
#pragma once
// Test helper: a plain HTTP server on 127.0.0.1, a thread per connection.
// Each connection carries one request; the handler writes the whole answer
// to the socket (so it can trickle or stall) and the connection closes.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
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

  std::string header(std::string_view name) const
  {
    // The colon must follow the name at once, so "X-H" does not match "X-Hat: 1". In "X-H: v" the
    // search for the value starts at 4 and stops at 5.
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
    // send() may take only part of the text, hence the loop. MSG_NOSIGNAL turns a closed client
    // into an error return instead of a SIGPIPE.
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
  // Polling in slices of 100 ms lets the limit be checked again; bytes that still arrive are
  // thrown away.
  while (std::chrono::steady_clock::now() < end)
    if (::poll(&p, 1, 100) > 0 && ::recv(fd, scratch, sizeof scratch, 0) <= 0)
      return;
}

inline std::string http_answer(int status, std::string_view body, std::string_view extraHeaders = "")
{
  // Each header in extraHeaders must bring its own \r\n, since the blank line follows directly.
  return "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n" + std::string(extraHeaders) + "\r\n" + std::string(body);
}

inline void answer(int fd, int status, std::string_view body, std::string_view extraHeaders = "")
{
  send_text(fd, http_answer(status, body, extraHeaders));
}

class LoopbackServer
{
public:
  using Handler = std::function<void(int fd, const SeenRequest &)>;

  explicit LoopbackServer(Handler h) : handler(std::move(h))
  {
    listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(listener, reinterpret_cast<sockaddr *>(&addr), len) != 0 || ::listen(listener, 16) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr *>(&addr), &len) != 0)
      std::abort();
    portNumber = ntohs(addr.sin_port);
    worker = std::thread([this] { loop(); });
  }
  ~LoopbackServer()
  {
    // loop() notices the flag after its 50 ms poll and may use the listener until then, so the
    // close has to wait for the join.
    stopping = true;
    worker.join();
    ::close(listener);
  }

  std::string url(std::string_view path) const
  {
    return "http://127.0.0.1:" + std::to_string(portNumber) + std::string(path);
  }
  int port() const { return portNumber; }
  std::vector<SeenRequest> requests() const
  {
    std::lock_guard<std::mutex> g(lock);
    return seen;
  }
  size_t connections() const { return accepted.load(); }

private:
  // One thread per connection, so a stalled answer holds up no other.
  void loop()
  {
    pollfd p{listener, POLLIN, 0};
    std::vector<std::thread> connections;
    while (!stopping)
    {
      if (::poll(&p, 1, 50) <= 0)
        continue;
      const int fd = ::accept(listener, nullptr, nullptr);
      if (fd < 0)
        continue;
      ++accepted;
      connections.emplace_back([this, fd] { serve(fd); });
    }
    for (std::thread &t : connections)
      t.join();
  }

  void serve(int fd)
  {
    SeenRequest request;
    if (read_request(fd, request))
    {
      {
        // Recorded before the handler runs, so once a client has its answer the request is in
        // requests(). The lock ends first, or a stalled handler would block requests().
        std::lock_guard<std::mutex> g(lock);
        seen.push_back(request);
      }
      handler(fd, request);
    }
    ::close(fd);
  }

  static bool read_request(int fd, SeenRequest &out)
  {
    std::string data;
    char buffer[4096];
    size_t headEnd;
    // The whole buffer is searched again after each read, since the blank line can be split
    // between two reads.
    while ((headEnd = data.find("\r\n\r\n")) == std::string::npos)
    {
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0)
        return false;
      data.append(buffer, static_cast<size_t>(n));
    }
    size_t pos = data.find("\r\n");
    const std::string first = data.substr(0, pos);
    out.method = first.substr(0, first.find(' '));
    // Takes what lies between the first and the last space: in "GET /g?a=1 HTTP/1.1" these are at
    // 3 and 10, so 6 characters from 4 give "/g?a=1".
    out.target = first.substr(first.find(' ') + 1, first.rfind(' ') - first.find(' ') - 1);
    // pos stands on the \r\n that ends the previous line. The last header's \r\n is the one at
    // headEnd, so the loop stops there, and a request without headers never enters it.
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
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0)
        return false;
      out.body.append(buffer, static_cast<size_t>(n));
    }
    return true;
  }

  Handler handler;
  int listener = -1;
  int portNumber = 0;
  std::atomic<bool> stopping{false};
  std::atomic<size_t> accepted{0};
  mutable std::mutex lock;
  std::vector<SeenRequest> seen;
  std::thread worker;
};
