#pragma once
// A scriptable stand-in of the maker's web API for tests: HTTPS servers on
// several loopback addresses (127.0.0.1 to 127.0.0.4 by default), all on
// one port and with one test certificate, so that the four hosts of a test
// deployment are told apart by their text and a fallback address can pin
// a request to another of them. Answers are scripted per path (JSON or any
// text, a status, a delay); a host can be taken down (it answers 503).
// Every request is recorded decoded: the host that got it, method, path,
// form or query fields, multipart parts, headers.
#include "tlsServer.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

struct WebApiRequest
{
  std::string host; // the loopback address that received it
  std::string method;
  std::string path; // without the query
  std::map<std::string, std::string> fields; // url-encoded body or query, decoded
  std::map<std::string, std::string> parts;  // multipart: name -> content
  SeenRequest raw;

  std::string header(std::string_view name) const { return raw.header(name); }
};

struct WebApiAnswer
{
  std::string body;
  int status = 200;
  int delayMs = 0; // before the answer is written
  // The answer's header lines, each ending in "\r\n".
  std::string headers = "Content-Type: application/json\r\n";
};

inline std::string web_api_decode(std::string_view text)
{
  std::string out;
  for (size_t i = 0; i < text.size(); ++i)
  {
    if (text[i] == '+')
      out += ' ';
    else if (text[i] == '%' && i + 2 < text.size())
    {
      out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    }
    else
      out += text[i];
  }
  return out;
}

inline std::map<std::string, std::string> web_api_form(std::string_view text)
{
  std::map<std::string, std::string> fields;
  while (!text.empty())
  {
    const size_t amp = text.find('&');
    const std::string_view pair = text.substr(0, amp);
    const size_t eq = pair.find('=');
    if (!pair.empty())
      fields[web_api_decode(pair.substr(0, eq))] =
          eq == std::string_view::npos ? std::string() : web_api_decode(pair.substr(eq + 1));
    if (amp == std::string_view::npos)
      break;
    text.remove_prefix(amp + 1);
  }
  return fields;
}

inline std::map<std::string, std::string> web_api_multipart(const std::string &body, const std::string &contentType)
{
  std::map<std::string, std::string> parts;
  const size_t b = contentType.find("boundary=");
  if (b == std::string::npos)
    return parts;
  const std::string delimiter = "--" + contentType.substr(b + 9);
  size_t pos = body.find(delimiter);
  while (pos != std::string::npos)
  {
    const size_t headStart = pos + delimiter.size() + 2;
    const size_t headEnd = body.find("\r\n\r\n", headStart);
    const size_t next = body.find("\r\n" + delimiter, headStart);
    if (headEnd == std::string::npos || next == std::string::npos || headEnd > next)
      break;
    const std::string head = body.substr(headStart, headEnd - headStart);
    const size_t n = head.find("name=\"");
    if (n != std::string::npos)
    {
      const size_t close = head.find('"', n + 6);
      parts[head.substr(n + 6, close - n - 6)] = body.substr(headEnd + 4, next - headEnd - 4);
    }
    pos = next + 2;
  }
  return parts;
}

class WebApiServer
{
public:
  explicit WebApiServer(std::vector<std::string> addresses = {"127.0.0.1", "127.0.0.2", "127.0.0.3", "127.0.0.4"})
      : hostAddresses(std::move(addresses))
  {
    writeCaFile();
    // One port on every address; another process may hold it on one of
    // them, then a fresh port is tried.
    for (int attempt = 0; attempt < 50 && servers.empty(); ++attempt)
    {
      std::vector<int> fds;
      int port = 0;
      for (const std::string &address : hostAddresses)
      {
        const int fd = LoopbackListener::bind_loopback(address.c_str(), port);
        if (fd < 0)
          break;
        if (!port)
          port = LoopbackListener::bound_port(fd);
        fds.push_back(fd);
      }
      if (fds.size() != hostAddresses.size())
      {
        for (int fd : fds)
          ::close(fd);
        continue;
      }
      portNumber = port;
      for (size_t i = 0; i < fds.size(); ++i)
      {
        const std::string address = hostAddresses[i];
        servers.push_back(std::make_unique<TlsServer>(
            [this, address](const SeenRequest &r) { return serve(address, r); }, hostAddresses[i].c_str(), fds[i]));
      }
    }
    if (servers.empty())
      std::abort();
  }
  ~WebApiServer()
  {
    closing = true;
    servers.clear();
    ::unlink(caPath.c_str());
  }
  WebApiServer(const WebApiServer &) = delete;
  WebApiServer &operator=(const WebApiServer &) = delete;

  int port() const { return portNumber; }
  // "address:port" of host i, what a deployment's host field takes.
  std::string host(size_t i) const { return hostAddresses.at(i) + ":" + std::to_string(portNumber); }
  const std::string &address(size_t i) const { return hostAddresses.at(i); }
  // A CA file trusting the servers' certificate.
  const std::string &caFile() const { return caPath; }

  // The answer to a path on every host; unknown paths get 404.
  void script(const std::string &path, WebApiAnswer answer)
  {
    std::lock_guard<std::mutex> g(lock);
    answers[path] = std::move(answer);
  }
  void script(const std::string &path, const std::string &body, int delayMs = 0)
  {
    script(path, WebApiAnswer{body, 200, delayMs});
  }
  // A host that is down answers 503 to everything.
  void setDown(const std::string &address, bool down)
  {
    std::lock_guard<std::mutex> g(lock);
    if (down)
      downHosts.insert(address);
    else
      downHosts.erase(address);
  }

  // Forgets the scripts, the hosts taken down and the recorded requests,
  // so that one server can serve a whole test program.
  void reset()
  {
    std::lock_guard<std::mutex> g(lock);
    answers.clear();
    downHosts.clear();
    seen.clear();
  }

  std::vector<WebApiRequest> requests() const
  {
    std::lock_guard<std::mutex> g(lock);
    return seen;
  }
  // Waits (bounded) until `count` requests have arrived.
  bool waitRequests(size_t count, int ms = 10000) const
  {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end)
    {
      {
        std::lock_guard<std::mutex> g(lock);
        if (seen.size() >= count)
          return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }

private:
  void writeCaFile()
  {
    char name[] = "/tmp/webapi-ca-XXXXXX";
    const int fd = ::mkstemp(name);
    if (fd < 0)
      std::abort();
    const std::string &pem = TestPki::get().caCert;
    if (::write(fd, pem.data(), pem.size()) != static_cast<ssize_t>(pem.size()))
      std::abort();
    ::close(fd);
    caPath = name;
  }

  std::string serve(const std::string &address, const SeenRequest &r)
  {
    WebApiRequest req;
    req.host = address;
    req.method = r.method;
    req.raw = r;
    const size_t q = r.target.find('?');
    req.path = r.target.substr(0, q);
    if (q != std::string::npos)
      req.fields = web_api_form(std::string_view(r.target).substr(q + 1));
    const std::string type = r.header("Content-Type");
    if (type.rfind("multipart/form-data", 0) == 0)
      req.parts = web_api_multipart(r.body, type);
    else if (r.method == "POST" && type.rfind("application/x-www-form-urlencoded", 0) == 0)
      req.fields = web_api_form(r.body);

    WebApiAnswer answer{"not found", 404, 0};
    {
      std::lock_guard<std::mutex> g(lock);
      seen.push_back(req);
      if (downHosts.count(address))
        answer = WebApiAnswer{"down", 503, 0};
      else if (auto it = answers.find(req.path); it != answers.end())
        answer = it->second;
    }
    // In small steps, so that a closing server does not wait out a stall.
    for (int waited = 0; waited < answer.delayMs && !closing; waited += 10)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return http_answer(answer.status, answer.body, answer.headers);
  }

  std::vector<std::string> hostAddresses;
  std::string caPath;
  int portNumber = 0;
  std::atomic<bool> closing{false};
  mutable std::mutex lock;
  std::map<std::string, WebApiAnswer> answers;
  std::set<std::string> downHosts;
  std::vector<WebApiRequest> seen;
  // Last: their threads use the members above.
  std::vector<std::unique_ptr<TlsServer>> servers;
};
