// The local status web server on CivetWeb: the page handler, the WebSocket
// handlers and the server's process-wide state.
#include <launcher/statWebServer.h>

#include <launcher/mainThreadCalls.h>
#include <launcher/resourceMounts.h>

#include <ioSys/tarsMemStreams.h>
#include <kav/kavLog.h>

#include <civetweb.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>

namespace
{
// A page copied out of the mounts at start; absent when the file was not
// there.
struct Page
{
  bool present = false;
  std::string bytes;
};

struct Server
{
  // Main thread only: start and stop.
  bool running = false;
  mg_context *context = nullptr;
  // Written before the library starts and after it stopped, so the
  // workers only ever read them.
  Page webui, launcherStatus;
  uint32_t port = 0;
  // Guards `stopping` and the snapshots handed back by the main loop.
  std::mutex lock;
  std::condition_variable changed;
  bool stopping = false;
};
Server &server()
{
  static Server s;
  return s;
}

// A snapshot the main loop fills in; shared, so a worker that gave up
// leaves nothing the task still writes into.
struct Snapshot
{
  bool done = false;
  std::vector<StatWebProject> projects;
};

Page copy_page(ResourceMounts *mounts, const char *name)
{
  Page page;
  if (MemGeneralLoadCB *file = mounts ? mounts->openFile(name) : nullptr)
  {
    page.present = true;
    page.bytes.assign(reinterpret_cast<const char *>(file->getData()), size_t(file->getSize()));
  }
  return page;
}

void send_response(mg_connection *conn, const char *status, const char *content_type, const char *body, size_t length)
{
  mg_printf(conn, "HTTP/1.1 %s\r\nContent-Type: %s\r\nContent-Length: %zu\r\n\r\n", status, content_type, length);
  mg_write(conn, body, length);
}

void send_ok_response(mg_connection *conn, const char *body, size_t length, const char *content_type)
{
  send_response(conn, "200 OK", content_type, body, length);
}

int send_page(mg_connection *conn, const Page &page)
{
  if (!page.present)
    return 0;
  send_ok_response(conn, page.bytes.data(), page.bytes.size(), "text/html");
  return 200;
}

int answer_page(mg_connection *conn)
{
  const mg_request_info *info = mg_get_request_info(conn);
  const char *path = info ? info->local_uri : nullptr;
  const char *query = info ? info->query_string : nullptr;
  const Server &s = server();
  if (!path)
    return 0;
  if (strcmp(path, "/") == 0 && !(query && *query))
    return send_page(conn, s.webui);
  if (strcmp(path, "/launcher-status") == 0)
    return send_page(conn, s.launcherStatus);
  if (strcmp(path, "/launcher-ui") == 0)
  {
    static constexpr char WINDOWS_ONLY[] = "Windows only";
    send_ok_response(conn, WINDOWS_ONLY, sizeof WINDOWS_ONLY - 1, "text/plain; charset=UTF-8");
    return 200;
  }
  return 0;
}

constexpr char MISDIRECTED[] = "Misdirected Request";

void send_misdirected(mg_connection *conn)
{
  mg_printf(conn,
    "HTTP/1.1 421 Misdirected Request\r\nContent-Type: text/plain; charset=UTF-8\r\nContent-Length: %zu\r\n"
    "Connection: close\r\n\r\n",
    sizeof MISDIRECTED - 1);
  mg_write(conn, MISDIRECTED, sizeof MISDIRECTED - 1);
}

bool host_allowed(const mg_connection *conn)
{
  return stat_web_host_allowed(mg_get_header(conn, "Host"), server().port);
}

// Every request: a page, or 404 (no file is ever served from disk); 421
// for a Host that is not this machine.
int on_request(mg_connection *conn, void *)
{
  if (!host_allowed(conn))
  {
    send_misdirected(conn);
    return 421;
  }
  if (int status = answer_page(conn))
    return status;
  static constexpr char NOT_FOUND[] = "Not Found";
  send_response(conn, "404 Not Found", "text/plain; charset=UTF-8", NOT_FOUND, sizeof NOT_FOUND - 1);
  return 404;
}

int on_websocket_connect(const mg_connection *conn, void *)
{
  if (!host_allowed(conn))
  {
    // The library hands the handshake's connection in as const, though it
    // is the connection being answered; nothing else writes to it here.
    send_misdirected(const_cast<mg_connection *>(conn));
    return 1;
  }
  // 0 lets the handshake go on.
  return stat_web_origin_allowed(mg_get_header(conn, "Origin"), mg_get_header(conn, "Host")) ? 0 : 1;
}

// The projects as the main loop sees them; nothing when it did not answer
// in time or the server is stopping.
std::optional<std::vector<StatWebProject>> snapshot_from_main_loop()
{
  Server &s = server();
  auto snapshot = std::make_shared<Snapshot>();
  const bool queued = post_to_main_thread([snapshot] {
    std::vector<StatWebProject> projects = take_stat_web_snapshot();
    Server &srv = server();
    std::lock_guard<std::mutex> g(srv.lock);
    snapshot->projects = std::move(projects);
    snapshot->done = true;
    srv.changed.notify_all();
  });
  if (!queued)
    return std::nullopt;
  std::unique_lock<std::mutex> g(s.lock);
  s.changed.wait_for(g, std::chrono::milliseconds(STAT_WEB_SNAPSHOT_WAIT_MS),
    [&] { return snapshot->done || s.stopping; });
  if (!snapshot->done)
    return std::nullopt;
  return std::move(snapshot->projects);
}

int on_websocket_data(mg_connection *conn, int bits, char *, size_t, void *)
{
  const int opcode = bits & 0xf;
  if (opcode == MG_WEBSOCKET_OPCODE_CONNECTION_CLOSE)
    return 0;
  // Pings and pongs carry no request.
  if (opcode == MG_WEBSOCKET_OPCODE_PING || opcode == MG_WEBSOCKET_OPCODE_PONG)
    return 1;
  std::optional<std::vector<StatWebProject>> projects = snapshot_from_main_loop();
  if (!projects)
  {
    kav_log_printf("StatWebServer: no project status from the main loop");
    return 1;
  }
  std::optional<std::string> text = stat_web_status_json(*projects);
  if (!text)
    return 1;
  const int written = mg_websocket_write(conn, MG_WEBSOCKET_OPCODE_TEXT, text->data(), text->size());
  if (written == 0)
    kav_log_printf("StatWebServer: mg_websocket_write: Connection was closed");
  else if (written < 0)
    kav_log_printf("StatWebServer: mg_websocket_write error");
  return 1;
}
} // namespace

void start_stat_web_server(ResourceMounts *mounts, uint32_t port, bool localhost_only)
{
  Server &s = server();
  if (s.running)
    return;
  if (!mounts)
    kav_log_printf("StatWebServer warning: FileManager was not provided");
  s.webui = copy_page(mounts, "webui.html");
  s.launcherStatus = copy_page(mounts, "launcher-status.html");
  s.port = port;
  {
    std::lock_guard<std::mutex> g(s.lock);
    s.stopping = false;
  }
  const std::string ports = (localhost_only ? "127.0.0.1:" : "") + std::to_string(port);
  const char *options[] = {"listening_ports", ports.c_str(), "request_timeout_ms", "10000", nullptr};
  mg_callbacks callbacks{};
  s.context = mg_start(&callbacks, nullptr, options);
  if (s.context)
  {
    mg_set_request_handler(s.context, "/", &on_request, nullptr);
    mg_set_websocket_handler(s.context, "/", &on_websocket_connect, nullptr, &on_websocket_data, nullptr, nullptr);
    kav_log_printf("StatWebServer: listening on %s", ports.c_str());
  }
  else
    kav_log_printf("StatWebServer: couldn't listen on %s", ports.c_str());
  s.running = true;
}

void stop_stat_web_server()
{
  Server &s = server();
  if (!s.running)
    return;
  {
    std::lock_guard<std::mutex> g(s.lock);
    s.stopping = true;
  }
  s.changed.notify_all();
  if (s.context)
    mg_stop(s.context);
  s.context = nullptr;
  s.webui = Page{};
  s.launcherStatus = Page{};
  s.running = false;
  kav_log_printf("StatWebServer: stopped");
}

bool stat_web_server_listening() { return server().context != nullptr; }
