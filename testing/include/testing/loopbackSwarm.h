#pragma once
// A BitTorrent swarm on 127.0.0.1 for the downloader's network tests: an
// opentracker (which tracks only the info-hashes it is given) and a
// python3-libtorrent seeder (or leecher) of one torrent, each a child process on free
// ports, ended (SIGTERM, then SIGKILL) and reaped when the object goes.
// DHT, local discovery and port mapping are off in the seeder.
#include <gtest/gtest.h>
#include <testing/testDir.h>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <netinet/in.h>
#include <spawn.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char **environ;

// A port no one listens on now (TCP and UDP), on 127.0.0.1.
inline int loopback_free_port()
{
  for (int attempt = 0; attempt < 20; ++attempt)
  {
    int tcp = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(addr);
    int port = 0;
    if (bind(tcp, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) == 0 &&
        getsockname(tcp, reinterpret_cast<sockaddr *>(&addr), &len) == 0)
      port = ntohs(addr.sin_port);
    close(tcp);
    int udp = socket(AF_INET, SOCK_DGRAM, 0);
    bool udpFree = bind(udp, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) == 0;
    close(udp);
    if (port && udpFree)
      return port;
  }
  return 0;
}

// One child process with its output in a file.
class SwarmChild
{
public:
  SwarmChild() = default;
  SwarmChild(const SwarmChild &) = delete;
  SwarmChild &operator=(const SwarmChild &) = delete;
  ~SwarmChild() { stop(); }

  bool start(const std::vector<std::string> &args, const std::string &outputFile)
  {
    output = outputFile;
    std::vector<char *> argv;
    for (const std::string &a : args)
      argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
      pid = -1;
    return pid > 0;
  }

  // Waits (bounded) for `text` in the output; returns the output.
  bool waitFor(const std::string &text, int ms = 15000)
  {
    for (int waited = 0; waited < ms; waited += 20)
    {
      if (read_file(output).find(text) != std::string::npos)
        return true;
      if (pid > 0 && waitpid(pid, nullptr, WNOHANG) == pid)
      {
        pid = -1;
        return read_file(output).find(text) != std::string::npos;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  std::string text() const { return read_file(output); }

  void stop()
  {
    if (pid <= 0)
      return;
    kill(pid, SIGTERM);
    for (int i = 0; i < 100; ++i)
    {
      if (waitpid(pid, nullptr, WNOHANG) == pid)
      {
        pid = -1;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    pid = -1;
  }

private:
  pid_t pid = -1;
  std::string output;
};

// opentracker on 127.0.0.1 tracking the given info-hashes (hex).
class LoopbackTracker
{
public:
  bool start(const std::vector<std::string> &infoHashes)
  {
    // The tracker changes into its folder as its root and drops to an
    // unprivileged user, which must read the list.
    chmod(dir.path.c_str(), 0755);
    std::string list;
    for (const std::string &h : infoHashes)
      list += h + "\n";
    write_file(dir.file("whitelist"), list);
    chmod(dir.file("whitelist").c_str(), 0644);
    port = loopback_free_port();
    const std::string p = std::to_string(port);
    if (!child.start({"opentracker", "-i", "127.0.0.1", "-p", p, "-P", p, "-w", "/whitelist", "-d", dir.path},
          dir.file("log")))
      return false;
    // Ready once it accepts a connection.
    for (int i = 0; i < 250; ++i)
    {
      int s = socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in addr{};
      addr.sin_family = AF_INET;
      addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      addr.sin_port = htons(uint16_t(port));
      bool up = connect(s, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) == 0;
      close(s);
      if (up)
        return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  std::string announceUrl() const { return "http://127.0.0.1:" + std::to_string(port) + "/announce"; }

  int port = 0;

private:
  TempDir dir;
  SwarmChild child;
};

// A python3-libtorrent session on 127.0.0.1 holding one torrent whose files
// lie (or are to lie) under `dataFolder` (as <torrent name>/<path>),
// announcing to `tracker` when given. As a seeder, `start` returns once
// the torrent is seeding; as a leecher, once the session listens, and
// `waitComplete` waits for all of the torrent's files. A `peerPort` makes
// it connect to that port of 127.0.0.1 itself, over TCP.
class PythonPeer
{
public:
  bool start(const std::string &torrentFile, const std::string &dataFolder, const std::string &tracker, bool seed,
    int peerPort = 0)
  {
    write_file(dir.file("peer.py"), R"(import sys, time
import libtorrent as lt
torrent, data, tracker, mode, peer = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4], int(sys.argv[5])
s = lt.session({'listen_interfaces': '127.0.0.1:0', 'enable_dht': False, 'enable_lsd': False,
                'enable_upnp': False, 'enable_natpmp': False, 'allow_multiple_connections_per_ip': True,
                'alert_mask': 0})
p = lt.add_torrent_params()
p.ti = lt.torrent_info(torrent)
p.save_path = data
if tracker:
    p.trackers = [tracker]
h = s.add_torrent(p)
if peer:
    # Over TCP: the engine's uTP on the loopback at times stalls a transfer
    # for most of a second, which would hide the rate a test reads.
    s.apply_settings({'enable_outgoing_utp': False})
    h.connect_peer(('127.0.0.1', peer))
if mode == 'seed':
    for _ in range(1500):
        if h.status().is_seeding:
            break
        time.sleep(0.01)
    print('seeding %d' % s.listen_port(), flush=True)
else:
    print('listening %d' % s.listen_port(), flush=True)
    ticks = 0
    first = None
    while not h.status().is_seeding:
        time.sleep(0.01)
        ticks += 1
        if first is None and h.status().num_peers > 0:
            first = time.monotonic()
        if ticks % 100 == 0:
            st = h.status()
            print('progress %d peers %d seeds %d' % (int(st.progress * 100), st.num_peers, st.num_seeds), flush=True)
    # The payload rate from the first connected peer on, as this peer received it.
    st = h.status()
    seconds = time.monotonic() - first if first is not None else 0.0
    print('complete %d bytes in %.3f s, %d B/s' % (st.total_payload_download, seconds,
          st.total_payload_download / max(seconds, 0.001)), flush=True)
while True:
    time.sleep(1)
)");
    const char *python = access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
    const std::string ready = seed ? "seeding " : "listening ";
    if (!child.start({python, dir.file("peer.py"), torrentFile, dataFolder, tracker, seed ? "seed" : "leech",
                       std::to_string(peerPort)},
          dir.file("log")))
      return false;
    if (!child.waitFor(ready))
      return false;
    std::string out = child.text();
    port = std::atoi(out.c_str() + out.find(ready) + ready.size());
    return port > 0;
  }

  // A leecher's whole torrent on disk, within the limit.
  bool waitComplete(int ms) { return child.waitFor("complete", ms); }
  // The payload bytes a second a complete leecher received from its first
  // connection on (0 before it completed).
  int64_t receivedRate() const
  {
    const std::string out = child.text();
    const size_t at = out.find(", ", out.find("complete "));
    return at == std::string::npos ? 0 : std::atoll(out.c_str() + at + 2);
  }

  std::string log() const { return child.text(); }

  int port = 0;

private:
  TempDir dir;
  SwarmChild child;
};

// The seeder of the swarm tests: a PythonPeer seeding from the start.
class PythonSeeder : public PythonPeer
{
public:
  bool start(const std::string &torrentFile, const std::string &dataFolder, const std::string &tracker)
  {
    return PythonPeer::start(torrentFile, dataFolder, tracker, true);
  }
};
