// Mounting a signed 30 MB archive of 3000 entries (read, SHA-256, RSA
// check, inflate), beside the same work done by `openssl dgst -sha256
// -verify` and `unzip -p` on the same file; and lookups in the mounted
// table. Peak RSS is reported for our process and for the tools, and the
// growth of the peak over one mount in a child process.
#include "benchMemory.h"
#include "benchSpawn.h"

#include <launcher/base64.h>
#include <launcher/resourceMounts.h>
#include <launcher/signKey.h>
#include <launcher/signatures.h>

#include <debug/tarsLog.h>
#include <ioSys/tarsMemStreams.h>

#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <zip.h>

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <random>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace
{
constexpr int ENTRIES = 3000;

struct SignedArchive
{
  std::string dir, zip, region, signature, publicKey;
  std::vector<std::string> names;
  size_t contentBytes = 0;
  bool ok = false;

  SignedArchive()
  {
    char tmpl[] = "/tmp/kelvarn_resbench_XXXXXX";
    if (!mkdtemp(tmpl))
      return;
    dir = tmpl;
    zip = dir + "/ui.zip";
    region = dir + "/region.bin";
    signature = dir + "/sign.bin";
    publicKey = dir + "/public.pem";
    // Made at run time; thrown away with the folder.
    EVP_PKEY *key = EVP_RSA_gen(4096);
    std::string privatePath = dir + "/private.pem";
    FILE *f = fopen(privatePath.c_str(), "wb");
    PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr);
    fclose(f);
    f = fopen(publicKey.c_str(), "wb");
    PEM_write_PUBKEY(f, key);
    fclose(f);
    EVP_PKEY_free(key);

    // Each entry: 8 KB of noise (stored nearly as is) and 8 KB of text
    // (inflated), about 30 MB in the archive.
    std::mt19937 rng(69);
    std::vector<std::string> contents(ENTRIES);
    int err = 0;
    zip_t *z = zip_open(zip.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    for (int i = 0; i < ENTRIES; i++)
    {
      std::string &c = contents[size_t(i)];
      c.resize(8192);
      for (char &ch : c)
        ch = char(rng());
      for (int k = 0; c.size() < 16384; k++)
        c += "body { margin: " + std::to_string(k % 97) + "px; }\n";
      names.push_back("skin/folder" + std::to_string(i % 50) + "/file" + std::to_string(i) + ".css");
      contentBytes += c.size();
      zip_file_add(z, names.back().c_str(), zip_source_buffer(z, c.data(), c.size(), 0), ZIP_FL_OVERWRITE);
    }
    if (zip_close(z) != 0 || sign_zip_file(zip.c_str(), privatePath.c_str()) == 0)
      return;

    // The tools' inputs: the signed region and the raw signature.
    std::ifstream in(zip, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    int64_t field = 0;
    std::vector<uint8_t> comment, sig;
    if (!zip_find_comment_in_bytes(bytes.data(), bytes.size(), "bench", field, &comment) ||
        !parse_zip_signature(comment, sig, "bench"))
      return;
    std::ofstream(region, std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()), field);
    std::ofstream(signature, std::ios::binary).write(reinterpret_cast<const char *>(sig.data()), ptrdiff_t(sig.size()));
    std::ifstream pem(publicKey);
    set_sign_public_key(std::string((std::istreambuf_iterator<char>(pem)), {}));
    ok = true;
  }
  ~SignedArchive()
  {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

SignedArchive &archive()
{
  static SignedArchive a;
  return a;
}

// Mount lines would measure the console.
void quiet_log()
{
  set_debug_log_interceptor([](int, const char *, const SafeArg *, int, const char *, int) -> int { return 0; });
}

// The process's peak RSS since the last reset (VmHWM), so the fixture's
// own peak is not counted.
void reset_peak_rss() { std::ofstream("/proc/self/clear_refs") << "5"; }
double peak_rss_mb()
{
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmHWM:", 0) == 0)
      return std::strtod(line.c_str() + 6, nullptr) / 1024.0;
  return 0;
}

// A child inherits its parent's peak RSS at exec, so the tools are run by a
// small python3 between us and them; it times them and prints
// "<seconds> <peak RSS of the tools in KiB>". Empty on failure.
const char RUNNER[] = R"PY(
import resource, subprocess, sys, time
tools = [a.split("\x1f") for a in sys.argv[1:]]
t = time.perf_counter()
for argv in tools:
    subprocess.run(argv, check=True, stdout=subprocess.DEVNULL)
print(time.perf_counter() - t, resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)
)PY";

std::string run_tools(const std::vector<std::vector<std::string>> &tools)
{
  std::vector<std::string> args = {"python3", "-c", RUNNER};
  for (const auto &t : tools)
  {
    std::string joined;
    for (const std::string &a : t)
      joined += (joined.empty() ? "" : "\x1f") + a;
    args.push_back(joined);
  }
  std::vector<char *> argv = bench_argv(args);
  int out[2];
  if (pipe(out) != 0)
    return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  std::string text;
  char buf[256];
  for (ssize_t n; rc == 0 && (n = read(out[0], buf, sizeof(buf))) > 0;)
    text.append(buf, size_t(n));
  close(out[0]);
  int status = 0;
  bool ok = rc == 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return ok ? text : std::string();
}

void BM_MountSignedZip(benchmark::State &state)
{
  quiet_log();
  SignedArchive &a = archive();
  if (!a.ok)
    return state.SkipWithError("no archive");
  reset_peak_rss();
  for (auto _ : state)
  {
    ResourceMounts mounts(true, false);
    if (!mounts.mount("", KavPath(a.zip), ResourceMounts::MOUNT_ASK))
      return state.SkipWithError("mount failed");
    // Everything counts as read, so the destructor reports nothing.
    for (const std::string &n : a.names)
      mounts.openFile(n.c_str());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(std::filesystem::file_size(a.zip)));
  state.counters["peak_rss_mb"] = peak_rss_mb();
  // One mount in a child of its own: how far it lifts the peak above the
  // child's resident size at its start (the bound: the archive's size plus
  // 16 MB), beside what the mounted files themselves hold.
  const long growth_kb = bench_memory::peak_rss_growth_kb([&] {
    ResourceMounts mounts(true, false);
    mounts.mount("", KavPath(a.zip), ResourceMounts::MOUNT_ASK);
    for (const std::string &n : a.names)
      mounts.openFile(n.c_str());
  });
  state.counters["mount_peak_growth_mb"] = double(growth_kb) / 1024.0;
  state.counters["archive_mb"] = double(std::filesystem::file_size(a.zip)) / (1 << 20);
  state.counters["files_mb"] = double(a.contentBytes) / (1 << 20);
}
BENCHMARK(BM_MountSignedZip)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_OpensslVerifyAndUnzipSameFile(benchmark::State &state)
{
  SignedArchive &a = archive();
  if (!a.ok)
    return state.SkipWithError("no archive");
  double peak_kb = 0;
  for (auto _ : state)
  {
    std::string result = run_tools({{"openssl", "dgst", "-sha256", "-verify", a.publicKey, "-signature", a.signature,
                                      a.region},
      {"unzip", "-p", a.zip}});
    double seconds = 0, kb = 0;
    if (result.empty() || sscanf(result.c_str(), "%lf %lf", &seconds, &kb) != 2)
      return state.SkipWithError("openssl or unzip failed");
    state.SetIterationTime(seconds);
    peak_kb = std::max(peak_kb, kb);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(std::filesystem::file_size(a.zip)));
  state.counters["tools_peak_rss_mb"] = peak_kb / 1024.0;
}
BENCHMARK(BM_OpensslVerifyAndUnzipSameFile)->Unit(benchmark::kMillisecond)->Iterations(5)->UseManualTime();

void BM_OpenFileLookups(benchmark::State &state)
{
  quiet_log();
  SignedArchive &a = archive();
  if (!a.ok)
    return state.SkipWithError("no archive");
  ResourceMounts mounts(true, false);
  if (!mounts.mount("", KavPath(a.zip), ResourceMounts::MOUNT_ASK))
    return state.SkipWithError("mount failed");
  constexpr int LOOKUPS = 100000;
  for (auto _ : state)
  {
    for (int i = 0; i < LOOKUPS; i++)
      benchmark::DoNotOptimize(mounts.openFile(a.names[size_t(i) % a.names.size()].c_str()));
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * LOOKUPS);
}
BENCHMARK(BM_OpenFileLookups)->Unit(benchmark::kMillisecond);
} // namespace
