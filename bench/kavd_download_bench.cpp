// Loopback download of one generated package (2 170 small files, 256 MiB,
// as a game's many small files are; KELVARN_BENCH_DOWNLOAD_MB and
// KELVARN_BENCH_DOWNLOAD_FILES set others) from one python3-libtorrent
// seeder found through opentracker, by the downloader and, beside it, by
// aria2c, transmission-cli and a python3-libtorrent leecher with
// libtorrent's default storage, all in one run. The "+httpseed" runs add an
// HTTP seed (nginx over the seeder's folder).
// Every client is a child process pinned to the same one core (the last
// one this process may use, KELVARN_BENCH_DOWNLOAD_CPU another); the seeder,
// nginx and the tracker keep to the other cores. The downloader and the
// stock leecher time themselves from just before their session is made to
// the moment they have the whole package, so neither pays for its process
// start (Python's own start and import take a few tenths of a second);
// aria2c and transmission-cli are timed from their spawn. Counters: MB/s,
// CPU seconds and peak RSS (MB) of the child, with the HTTP seed what it
// served (http_MB: 0 shows a seed the client could not use); ours adds the
// time before and after its transfer.
// Each result is checked against the files' SHA-1.
// Run e.g. build/bench/kelvarn_bench --benchmark_filter=LoopbackDownload
#include "benchSpawn.h"

#include <kav/kavBencode.h>
#include <kav/kavParserVal.h>

#include <testing/loopbackSwarm.h>
#include <testing/testDir.h>

#include <benchmark/benchmark.h>
#include <libtorrent/hasher.hpp>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <map>
#include <filesystem>
#include <fstream>
#include <memory>
#include <spawn.h>
#include <string>
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace
{
constexpr int64_t kPieceLength = 256 * 1024;

struct BenchFile
{
  std::string path;
  int64_t size;
  std::string sha1;
};

int64_t env_count(const char *name, int64_t fallback)
{
  const char *text = std::getenv(name);
  return text && std::atoll(text) > 0 ? std::atoll(text) : fallback;
}

std::string hash_text(const lt::sha1_hash &h)
{
  return std::string(h.data(), h.size());
}

// The package: files under <dir>/seed/game/, the manifest <dir>/game.kavp
// (a torrent with a pad after every file that does not end a piece).
class BenchPackage
{
public:
  BenchPackage()
  {
    const int64_t total = env_count("KELVARN_BENCH_DOWNLOAD_MB", 256) << 20;
    const int64_t count = std::max<int64_t>(1, env_count("KELVARN_BENCH_DOWNLOAD_FILES", 2170));
    // Sizes spread evenly between a sixteenth and nearly twice the mean,
    // the last file taking what is left.
    const int64_t mean = std::max<int64_t>(1, total / count);
    std::vector<std::pair<std::string, int64_t>> layout;
    uint64_t seed = 0x9e3779b97f4a7c15ull;
    int64_t left = total;
    for (int64_t i = 0; i < count && left > 0; ++i)
    {
      seed = seed * 6364136223846793005ull + 1442695040888963407ull;
      const int64_t low = std::max<int64_t>(1, mean / 16);
      const int64_t size = i + 1 == count ? left : std::min<int64_t>(left, low + int64_t((seed >> 33) % uint64_t(2 * (mean - low) + 1)));
      layout.emplace_back("d" + std::to_string(i / 64) + "/f" + std::to_string(i) + ".bin", size);
      left -= size;
    }
    write(layout);
  }

  std::string seedFolder() const { return dir.path + "/seed"; }
  std::string kavp() const { return dir.path + "/game.kavp"; }
  std::string infoHashHex() const { return infoHash; }
  int64_t totalBytes() const
  {
    int64_t sum = 0;
    for (const BenchFile &f : files)
      sum += f.size;
    return sum;
  }

  // Every file under `folder` has its size and SHA-1.
  bool complete(const std::string &folder) const
  {
    std::vector<char> buffer(1 << 20);
    for (const BenchFile &f : files)
    {
      std::ifstream in(folder + "/" + f.path, std::ios::binary);
      lt::hasher h;
      int64_t got = 0;
      while (in.read(buffer.data(), std::streamsize(buffer.size())) || in.gcount() > 0)
      {
        h.update(buffer.data(), int(in.gcount()));
        got += in.gcount();
      }
      if (got != f.size || hash_text(h.final()) != f.sha1)
        return false;
    }
    return true;
  }

private:
  void write(const std::vector<std::pair<std::string, int64_t>> &layout)
  {
    std::string pieces;
    lt::hasher piece;
    int64_t inPiece = 0;
    auto feed = [&](const char *data, int64_t length) {
      while (length > 0)
      {
        const int64_t n = std::min(length, kPieceLength - inPiece);
        piece.update(data, int(n));
        inPiece += n;
        data += n;
        length -= n;
        if (inPiece == kPieceLength)
        {
          pieces += hash_text(piece.final());
          piece.reset();
          inPiece = 0;
        }
      }
    };
    KavParserVal::ArrayElements entries;
    std::vector<char> chunk(1 << 20);
    uint64_t state = 88172645463325252ull;
    for (size_t i = 0; i < layout.size(); ++i)
    {
      const auto &[path, size] = layout[i];
      const std::string full = seedFolder() + "/game/" + path;
      std::filesystem::create_directories(std::filesystem::path(full).parent_path());
      std::ofstream out(full, std::ios::binary);
      lt::hasher whole;
      for (int64_t done = 0; done < size;)
      {
        const int64_t n = std::min<int64_t>(size - done, int64_t(chunk.size()));
        for (int64_t k = 0; k + 8 <= n; k += 8)
        {
          state ^= state << 13;
          state ^= state >> 7;
          state ^= state << 17;
          std::memcpy(chunk.data() + k, &state, 8);
        }
        out.write(chunk.data(), n);
        whole.update(chunk.data(), int(n));
        feed(chunk.data(), n);
        done += n;
      }
      files.push_back({path, size, hash_text(whole.final())});
      entries.push_back(entry(path, size, &files.back().sha1));
      const int64_t rest = size % kPieceLength;
      if (rest && i + 1 < layout.size())
      {
        const int64_t pad = kPieceLength - rest;
        const std::vector<char> zeros(size_t(pad), 0);
        feed(zeros.data(), pad);
        KavParserVal p = entry(".pad/" + std::to_string(pad), pad, nullptr);
        p["attr"] = "p";
        entries.push_back(p);
      }
    }
    if (inPiece > 0)
      pieces += hash_text(piece.final());

    KavParserVal root;
    KavParserVal &info = root["info"];
    info["name"] = "game";
    info["piece length"] = kPieceLength;
    info["pieces"] = pieces;
    info["files"] = entries;
    // Adding a key may move the entries: no reference to "info" past here.
    KavParserVal &meta = root["kavp"];
    meta["project"] = "game";
    meta["version"] = "1.0.0";
    meta["folder"] = "Game";
    meta["kavp_version"] = int64_t(2);
    meta["tags"] = KavParserVal::DictEntries{};
    std::string bytes;
    KavBencoder::writeBencode(root, bytes);
    std::ofstream(kavp(), std::ios::binary) << bytes;
    std::string infoBytes;
    KavBencoder::writeBencode(root["info"], infoBytes);
    const lt::sha1_hash ih = lt::hasher(infoBytes.data(), int(infoBytes.size())).final();
    static const char digits[] = "0123456789abcdef";
    for (char c : ih)
    {
      infoHash += digits[(static_cast<unsigned char>(c) >> 4) & 15];
      infoHash += digits[static_cast<unsigned char>(c) & 15];
    }
  }

  static KavParserVal entry(const std::string &path, int64_t size, const std::string *sha1)
  {
    KavParserVal e;
    e["length"] = size;
    KavParserVal::ArrayElements parts;
    for (size_t start = 0; start <= path.size();)
    {
      const size_t slash = std::min(path.find('/', start), path.size());
      KavParserVal part;
      part = path.substr(start, slash - start);
      parts.push_back(part);
      start = slash + 1;
    }
    e["path"] = parts;
    if (sha1)
      e["sha1"] = std::vector<uint8_t>(sha1->begin(), sha1->end());
    return e;
  }

  TempDir dir;
  std::vector<BenchFile> files;
  std::string infoHash;
};

// The core every client runs on, and the others (for the seeder and nginx),
// as taskset's lists.
struct BenchCores
{
  std::string client;
  std::string others;
};

const BenchCores &bench_cores()
{
  static const BenchCores cores = [] {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    std::vector<int> usable;
    if (sched_getaffinity(0, sizeof(allowed), &allowed) == 0)
      for (int c = 0; c < CPU_SETSIZE; ++c)
        if (CPU_ISSET(c, &allowed))
          usable.push_back(c);
    BenchCores chosen;
    if (usable.empty())
      return chosen;
    const char *asked = std::getenv("KELVARN_BENCH_DOWNLOAD_CPU");
    const int client = asked && *asked ? std::atoi(asked) : usable.back();
    chosen.client = std::to_string(client);
    for (int c : usable)
      if (c != client)
        chosen.others += (chosen.others.empty() ? "" : ",") + std::to_string(c);
    return chosen;
  }();
  return cores;
}

// `args` run under taskset on `cores` (as they are when none are known).
std::vector<std::string> pinned(const std::string &cores, std::vector<std::string> args)
{
  if (cores.empty())
    return args;
  args.insert(args.begin(), {"taskset", "-c", cores});
  return args;
}

// The seconds a client measured itself, from the whole line "<key>
// <seconds>" in its output, or -1.
double self_timed(const std::string &text, const std::string &key)
{
  const size_t at = text.find(key + " ");
  if (at == std::string::npos || text.find('\n', at) == std::string::npos)
    return -1;
  return std::atof(text.c_str() + at + key.size() + 1);
}

// One client run: spawned with its output in a file, done when `finished`
// says so; then ended (SIGTERM when it would go on seeding) and reaped.
struct ChildRun
{
  double seconds = 0;
  double cpuSeconds = 0;
  double peakRssMb = 0;
  bool finished = false;
  int status = 0;
};

// Each client gets a minute plus a second per 4 MB before it is given up.
std::chrono::seconds client_deadline(int64_t bytes)
{
  return std::chrono::seconds(60 + bytes / (4 << 20));
}

ChildRun run_child(const std::vector<std::string> &args, const std::string &output,
  const std::function<bool()> &finished, bool stopAfter, std::chrono::seconds limit)
{
  ChildRun run;
  const std::vector<std::string> onCore = pinned(bench_cores().client, args);
  std::vector<char *> argv = bench_argv(onCore);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  pid_t pid = -1;
  const auto start = std::chrono::steady_clock::now();
  const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0)
    return run;
  int status = 0;
  rusage usage{};
  bool exited = false;
  const auto deadline = start + limit;
  while (std::chrono::steady_clock::now() < deadline)
  {
    if (finished())
    {
      run.finished = true;
      break;
    }
    if (wait4(pid, &status, WNOHANG, &usage) == pid)
    {
      exited = true;
      run.finished = finished();
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!exited)
  {
    if (stopAfter || !run.finished)
      kill(pid, SIGTERM);
    bool reaped = false;
    for (int i = 0; i < 1000 && !reaped; ++i)
    {
      reaped = wait4(pid, &status, WNOHANG, &usage) == pid;
      if (!reaped)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!reaped)
    {
      kill(pid, SIGKILL);
      wait4(pid, &status, 0, &usage);
    }
  }
  run.status = status;
  run.cpuSeconds = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                   double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  run.peakRssMb = double(usage.ru_maxrss) / 1024.0;
  return run;
}

std::string read_all(const std::string &path)
{
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// When the probe reported `state` ("probe: state <n> at <seconds>"), or -1.
double probe_state_time(const std::string &text, int state)
{
  const std::string key = "probe: state " + std::to_string(state) + " at ";
  const size_t at = text.find(key);
  return at == std::string::npos ? -1 : std::atof(text.c_str() + at + key.size());
}

const char *python()
{
  return access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
}

// The package, its seeder, the tracker and nginx, shared by every run.
// - The seeder checks its files first (a seeder in seed mode sent the
//   downloader nothing) and takes several connections from one address
//   (every client is on 127.0.0.1). It announces every second, so it learns
//   each new client and dials it: transmission-cli never connected to it
//   through the tracker alone.
// - TCP only, as aria2c and transmission speak it: uTP's delay-based pacing
//   on loopback held the libtorrent clients to a few MB/s. Both libtorrent
//   leechers are TCP only too: their first attempt, over uTP, hung until the
//   seeder dialled them (up to a second of a two-second run).
// - nginx serves the seeder's folder at its root (the URL the other clients
//   get) and at /game/1.0.0/: the downloader asks its HTTP seeds for
//   <base>/<project>/<version>/<torrent name>/<file>. Its access log counts
//   the bytes each client took from it.
class BenchSwarm
{
public:
  static BenchSwarm &get()
  {
    static BenchSwarm swarm;
    return swarm;
  }

  bool ready = false;
  BenchPackage package;
  LoopbackTracker tracker;
  std::string seedUrl;
  // The manifest with the tracker's announce URL.
  std::string torrent;

  // The body bytes nginx has served so far (requests it has logged).
  int64_t httpBytesServed() const
  {
    std::ifstream in(dir.file("nginx.access"));
    int64_t sum = 0;
    for (std::string line; std::getline(in, line);)
      sum += std::atoll(line.c_str());
    return sum;
  }

private:
  BenchSwarm()
  {
    if (!tracker.start({package.infoHashHex()}))
      return;
    // transmission-cli takes its tracker from the torrent: a copy with
    // "announce" (the first key in order, so it leads the dictionary).
    const std::string url = tracker.announceUrl();
    const std::string kavp = read_all(package.kavp());
    torrent = dir.file("game.torrent");
    write_file(torrent, "d8:announce" + std::to_string(url.size()) + ":" + url + kavp.substr(1));
    write_file(dir.file("seeder.py"), R"(import sys, time
import libtorrent as lt
torrent, data, tracker = sys.argv[1], sys.argv[2], sys.argv[3]
s = lt.session({'listen_interfaces': '127.0.0.1:0', 'enable_dht': False, 'enable_lsd': False,
                'enable_upnp': False, 'enable_natpmp': False, 'alert_mask': 0,
                'allow_multiple_connections_per_ip': True,
                'enable_outgoing_utp': False, 'enable_incoming_utp': False})
p = lt.add_torrent_params()
p.ti = lt.torrent_info(torrent)
p.save_path = data
p.trackers = [tracker]
h = s.add_torrent(p)
while not h.status().is_seeding: time.sleep(0.05)
print('seeding %d' % s.listen_port(), flush=True)
while True:
    time.sleep(1)
    h.force_reannounce(0, -1, lt.reannounce_flags_t.ignore_min_interval)
)");
    const std::string away = bench_cores().others;
    if (!seeder.start(pinned(away, {python(), dir.file("seeder.py"), package.kavp(), package.seedFolder(), tracker.announceUrl()}),
          dir.file("seeder.log")) ||
        !seeder.waitFor("seeding "))
      return;
    const int port = loopback_free_port();
    // One access-log line per request: the body bytes it sent.
    write_file(dir.file("nginx.conf"), "daemon off;\nmaster_process off;\nworker_processes 1;\nerror_log " +
                                         dir.file("nginx.err") + ";\npid " + dir.file("nginx.pid") +
                                         ";\nevents {}\nhttp {\n log_format bytes '$body_bytes_sent';\n access_log " +
                                         dir.file("nginx.access") + " bytes;\n sendfile on;\n server {\n  listen 127.0.0.1:" +
                                         std::to_string(port) + ";\n  root " + package.seedFolder() +
                                         ";\n  location /game/1.0.0/ {\n   alias " + package.seedFolder() +
                                         "/;\n  }\n }\n}\n");
    if (!nginx.start(pinned(away, {"nginx", "-c", dir.file("nginx.conf"), "-p", dir.path}), dir.file("nginx.log")))
      return;
    seedUrl = "http://127.0.0.1:" + std::to_string(port) + "/";
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ready = true;
  }

  TempDir dir;
  SwarmChild seeder;
  SwarmChild nginx;
};

void report(benchmark::State &state, const ChildRun &run, bool complete, int64_t bytes, const std::string &output)
{
  if (!run.finished || !complete || run.seconds <= 0)
  {
    // The end of the client's output tells why.
    const std::string text = read_all(output);
    const std::string why = "the download did not complete (wait status " + std::to_string(run.status) + "): " + text.substr(text.size() > 1500 ? text.size() - 1500 : 0);
    state.SkipWithError(why.c_str());
    return;
  }
  state.SetIterationTime(run.seconds);
  state.counters["MB/s"] = double(bytes) / 1e6 / run.seconds;
  state.counters["cpu_s"] = run.cpuSeconds;
  state.counters["peak_rss_MB"] = run.peakRssMb;
}

enum Client
{
  OURS,
  STOCK_LIBTORRENT,
  ARIA2C,
  TRANSMISSION
};

void BM_LoopbackDownload(benchmark::State &state)
{
  BenchSwarm &swarm = BenchSwarm::get();
  if (!swarm.ready)
  {
    state.SkipWithError("the loopback swarm did not start");
    return;
  }
  const Client client = Client(state.range(0));
  const bool httpSeed = state.range(1) != 0;
  for (auto _ : state)
  {
    TempDir work;
    const std::string out = work.file("client.log");
    const std::string target = work.file("download");
    std::filesystem::create_directories(target);
    const std::string tracker = swarm.tracker.announceUrl();
    ChildRun run;
    const std::chrono::seconds limit = client_deadline(swarm.package.totalBytes());
    std::string folder = target + "/game";
    const int64_t servedBefore = swarm.httpBytesServed();
    switch (client)
    {
    case OURS:
    {
      folder = target;
      std::filesystem::copy_file(swarm.package.kavp(), target + "/game.kavp");
      std::vector<std::string> args = {KELVARN_DOWNLOAD_PROBE, target, tracker};
      if (httpSeed)
        args.push_back(swarm.seedUrl);
      run = run_child(args, out, [&] { return self_timed(read_all(out), "probe: download done") >= 0; }, false, limit);
      const std::string text = read_all(out);
      run.seconds = self_timed(text, "probe: download done");
      // The phases: up to the transfer (state 4) and after it (state 5 on).
      const double downloading = probe_state_time(text, 4), finishing = probe_state_time(text, 5);
      if (downloading >= 0)
        state.counters["to_transfer_s"] = downloading;
      if (finishing >= 0)
        state.counters["after_transfer_s"] = run.seconds - finishing;
      break;
    }
    case STOCK_LIBTORRENT:
    {
      write_file(work.file("leecher.py"), R"(import sys, time
import libtorrent as lt
torrent, save, tracker, seed = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4]
start = time.monotonic()
s = lt.session({'listen_interfaces': '127.0.0.1:0', 'enable_dht': False, 'enable_lsd': False,
                'enable_upnp': False, 'enable_natpmp': False, 'alert_mask': 0,
                'allow_multiple_connections_per_ip': True,
                'enable_outgoing_utp': False, 'enable_incoming_utp': False})
p = lt.add_torrent_params()
p.ti = lt.torrent_info(torrent)
p.save_path = save
p.trackers = [tracker]
if seed:
    p.url_seeds = [seed]
h = s.add_torrent(p)
while not h.status().is_seeding:
    time.sleep(0.005)
print('leecher: download done %.6f' % (time.monotonic() - start), flush=True)
)");
      run = run_child({python(), work.file("leecher.py"), swarm.package.kavp(), target, tracker,
                        httpSeed ? swarm.seedUrl : ""},
        out, [&] { return self_timed(read_all(out), "leecher: download done") >= 0; }, false, limit);
      run.seconds = self_timed(read_all(out), "leecher: download done");
      break;
    }
    case ARIA2C:
    {
      std::vector<std::string> args = {"aria2c", "--dir=" + target, "--seed-time=0", "--enable-dht=false",
        "--enable-dht6=false", "--bt-enable-lpd=false", "--enable-peer-exchange=false",
        "--listen-port=" + std::to_string(loopback_free_port()), "--file-allocation=none", "--summary-interval=0",
        "--console-log-level=warn", "--bt-tracker=" + tracker, "--torrent-file=" + swarm.package.kavp()};
      // A URI beside --torrent-file is a web seed of that torrent (beside a
      // plain torrent argument it is a download of its own): for a
      // multi-file torrent aria2c appends the torrent's name and the path.
      if (httpSeed)
        args.push_back(swarm.seedUrl);
      run = run_child(args, out, [] { return false; }, false, limit);
      run.finished = true;
      break;
    }
    case TRANSMISSION:
    {
      // Nothing beyond 127.0.0.1: no DHT (it looks up its bootstrap host),
      // local discovery, peer exchange or port mapping; TCP like the others.
      std::filesystem::create_directories(work.file("config"));
      write_file(work.file("config/settings.json"),
        "{\"dht-enabled\": false, \"lpd-enabled\": false, \"pex-enabled\": false, "
        "\"port-forwarding-enabled\": false, \"utp-enabled\": false}\n");
      const std::string flag = work.file("finished");
      write_file(work.file("done.sh"), "#!/bin/sh\ntouch '" + flag + "'\n");
      chmod(work.file("done.sh").c_str(), 0755);
      run = run_child({"transmission-cli", "-M", "-g", work.file("config"), "-w", target, "-p",
                        std::to_string(loopback_free_port()), "-f", work.file("done.sh"), swarm.torrent},
        out, [&] { return access(flag.c_str(), F_OK) == 0; }, true, limit);
      break;
    }
    }
    // KELVARN_BENCH_DOWNLOAD_LOGS=<folder>: each client's output kept there,
    // one file a run (<client>-<httpseed>-<run>.log, runs counted per row).
    if (const char *keep = std::getenv("KELVARN_BENCH_DOWNLOAD_LOGS"); keep && *keep)
    {
      static std::map<std::pair<int, bool>, int> runsOfRow;
      const int number = ++runsOfRow[{client, httpSeed}];
      std::filesystem::copy_file(out,
        std::string(keep) + "/" + std::to_string(client) + "-" + std::to_string(httpSeed) + "-" + std::to_string(number) + ".log",
        std::filesystem::copy_options::overwrite_existing);
    }
    report(state, run, run.finished && swarm.package.complete(folder), swarm.package.totalBytes(), out);
    // What the HTTP seed served: a seed the client could not use shows as 0.
    if (httpSeed)
      state.counters["http_MB"] = double(swarm.httpBytesServed() - servedBefore) / 1e6;
  }
  state.SetLabel(std::string(client == OURS ? "ours" : client == STOCK_LIBTORRENT ? "stock libtorrent"
                                                     : client == ARIA2C           ? "aria2c"
                                                                                  : "transmission-cli") +
                 (httpSeed ? " +httpseed" : ""));
}

BENCHMARK(BM_LoopbackDownload)
  ->ArgNames({"client", "httpseed"})
  ->Args({OURS, 0})
  ->Args({STOCK_LIBTORRENT, 0})
  ->Args({ARIA2C, 0})
  ->Args({TRANSMISSION, 0})
  ->Args({OURS, 1})
  ->Args({STOCK_LIBTORRENT, 1})
  ->Args({ARIA2C, 1})
  ->Iterations(1)
  ->UseManualTime()
  ->Unit(benchmark::kSecond);
} // namespace
