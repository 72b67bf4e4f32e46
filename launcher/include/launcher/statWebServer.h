#pragma once
// The optional local status web server: two pages copied out of the UI
// resources at start, "Windows only" for the Windows UI path, and a
// WebSocket that answers every frame with a JSON array describing each game
// folder project (state, transfer figures, peers). Nothing else is served:
// every other path answers 404, and a WebSocket handshake whose Origin names
// another host or port than the request's Host is refused, so only a page
// of this server (or a client sending no Origin) reads the peer list.
//
// The handlers run on the server library's worker threads. The project
// table and the downloader projects belong to the main thread, so a frame
// is answered from a snapshot the main loop builds (a main-thread task);
// the worker waits for it at most STAT_WEB_SNAPSHOT_WAIT_MS, and a stop
// ends the wait at once.
#include <kav/kavdProjectApi.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class ResourceMounts;

// Does nothing while running (also after a failed start, until a stop).
// Listens on "127.0.0.1:<port>", or on every interface when `localhost_only`
// is false. A null `mounts` is logged; the pages then answer 404.
void start_stat_web_server(ResourceMounts *mounts, uint32_t port, bool localhost_only);
// Main thread; waits for the library's threads (a worker waiting for a
// snapshot gives up at once).
void stop_stat_web_server();
// Whether the library started (tests).
bool stat_web_server_listening();

constexpr int32_t STAT_WEB_SNAPSHOT_WAIT_MS = 5000;

// One game folder project as a frame shows it.
struct StatWebProject
{
  bool hasDownloader = false;
  int32_t state = 0;
  KavdNetStatus stats{};
  uint32_t peerCount = 0;
  std::vector<KavdPeerRecord> peers;
};

// Main thread: every game folder project in the table's order.
std::vector<StatWebProject> take_stat_web_snapshot();
// The frame's text (members sorted, compact, "null" without projects), or
// nothing when a project has no downloader project (logged once).
std::optional<std::string> stat_web_status_json(const std::vector<StatWebProject> &projects);
// The state's text; empty past the table.
const char *stat_web_state_text(int32_t state);

// Whether a WebSocket handshake may go on: no Origin at all, or an http
// Origin naming the same host (letter case ignored) and port (80 when
// absent) as the Host header.
bool stat_web_origin_allowed(const char *origin, const char *host);
// Whether a request's Host header names this machine on the server's own
// port: 127.0.0.1, localhost or [::1] (letter case ignored; no port means
// 80). Any other name may be a page of another site whose name was made to
// resolve to 127.0.0.1, so pages and handshakes answer it 421.
bool stat_web_host_allowed(const char *host, uint32_t port);
