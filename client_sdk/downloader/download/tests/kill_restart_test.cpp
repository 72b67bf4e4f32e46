// A download whose process is killed (SIGKILL, no stop, no save on the way
// out) at about half, then restarted in the same game folder: the resume
// data kept while downloading carries it on, so the restart neither checks
// every file nor fetches again what was on disk.
#include "../../root/tests/swarmFixture.h"

#include <kav/kavFiles.h>
#include <kav/kavdHousekeeping.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

namespace
{
// 64 KiB pieces, files ending on and off piece boundaries: 4 MiB in all.
KavpTestManifest kill_manifest()
{
  KavpTestManifest m;
  m.pieceLength = 65536;
  m.files = {
    {"data/big.bin", pattern_bytes(1500000, 11), 1700000100},
    {"data/mid.bin", pattern_bytes(1048576, 12), 1700000200},
    {"c/d/e.bin", pattern_bytes(900001, 13), 1700000300},
    {"f.bin", pattern_bytes(745000, 14), 1700000400},
  };
  return m;
}



// A game folder with the package's manifest, a root of its own and the
// project over it, downloading from the seeder.
struct GameRun
{
  GameRun(const std::string &game, int seederPort)
  {
    root->forceAddPeer("127.0.0.1", uint16_t(seederPort));
    project = static_cast<KavdProject *>(root->createProject("game", (game + "/Game").c_str(), &callback));
    project->setKavpCacheFolder((game + "/cache").c_str());
  }
  LoaderPtr root = make_loopback_loader();
  RecordingCallback callback{false};
  KavdProject *project = nullptr;
};

// The child: downloads at a limited rate, writes "half" once half of the
// package has arrived and goes on until it is killed. Anything else it
// writes is a failure.
[[noreturn]] void download_until_killed(const SwarmPackage &package, const std::string &game, int seederPort, int out)
{
  auto say = [out](const std::string &text) { (void)!::write(out, text.data(), text.size()); };
  {
    GameRun run(game, seederPort);
    // Saves come at most once a second: at this rate what arrives between
    // two saves (and while one is written under a loaded machine) stays
    // well under the tenth of the package the restart may fetch again.
    limit_download(*run.root, 128 * 1024);
    run.project->download();
    const int64_t total = int64_t(package.info->total_size());
    const uint32_t start = kav_monotonic_ms();
    while (kav_monotonic_ms() - start < 60000)
    {
      KavdNetStatus status{};
      if (run.project->getStats(&status) && status.downloaded * 2 >= total)
      {
        say("half");
        for (;;)
          kav_sleep_ms(1000);
      }
      kav_sleep_ms(20);
    }
    say("no half in 60 s");
  }
  ::_exit(0);
}

// What the child wrote before it was killed, within `ms`.
std::string read_report(int fd, int ms)
{
  pollfd p{fd, POLLIN, 0};
  char buffer[128];
  if (::poll(&p, 1, ms) <= 0)
    return "nothing in time";
  const ssize_t got = ::read(fd, buffer, sizeof(buffer));
  return got > 0 ? std::string(buffer, size_t(got)) : "child ended";
}

TEST(DownloadKilled, TheRestartGoesOnFromTheResumeDataKeptWhileDownloading)
{
  SwarmPackage package(kill_manifest());
  PythonSeeder seeder;
  ASSERT_TRUE(seeder.start(package.kavpFile, package.seedFolder(), "")) << seeder.log();
  TempDir game;
  ASSERT_TRUE(kav_create_folders(KavPath(game.path + "/Game")));
  ASSERT_TRUE(write_text(game.path + "/Game/game.kavp", package.bytes));

  int pipeFds[2];
  ASSERT_EQ(::pipe(pipeFds), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0)
  {
    ::close(pipeFds[0]);
    download_until_killed(package, game.path, seeder.port, pipeFds[1]);
  }
  ::close(pipeFds[1]);
  const std::string report = read_report(pipeFds[0], 90000);
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  ::close(pipeFds[0]);
  ASSERT_EQ(report, "half");
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);

  const KavPath manifestPath(game.path + "/Game/game.kavp");
  ASSERT_TRUE(kav_path_exists(kavd_resume_name(manifestPath))) << "resume data saved while downloading";
  // The file bytes (pads left out) of the pieces the killed run did not
  // leave right on disk.
  int64_t total = 0, missingAtKill = 0;
  for (const KavpTestFile &f : package.manifest.files)
    total += int64_t(f.content.size());
  {
    const lt::file_storage &files = package.info->files();
    KavdPieceChecker checker(*package.info, KavPath(game.path + "/Game"), KavPath(game.path + "/cache"));
    for (int32_t p = 0; p < package.info->num_pieces(); ++p)
      if (!checker.checkPiece(p))
        for (const lt::file_slice &s : files.map_block(lt::piece_index_t(p), 0, package.info->piece_size(lt::piece_index_t(p))))
          if (!files.pad_file_at(s.file_index))
            missingAtKill += s.size;
  }
  EXPECT_GT(missingAtKill, total / 4);
  EXPECT_LT(missingAtKill, total * 3 / 4);

  KavdTestLog log;
  GameRun rerun(game.path, seeder.port);
  rerun.project->download();
  ASSERT_TRUE(wait_until([&] { return heard(rerun.callback, "downloadDone"); }, 60000)) << all_lines(log);
  EXPECT_EQ(log.linesStartingWith("Resume data used").size(), 1u) << all_lines(log);
  EXPECT_TRUE(log.linesStartingWith("Restarting torrent due to resume info fail").empty()) << all_lines(log);
  EXPECT_TRUE(log.linesStartingWith("Checking ").empty()) << "no check of every file";
  // What the restart set out to fetch beyond what was missing on disk: the
  // pieces that arrived after the last save.
  int64_t toFetch = -1;
  for (const std::string &e : rerun.callback.events())
    if (e.rfind("size ", 0) == 0 && toFetch < 0)
      toFetch = std::stoll(e.substr(5));
  EXPECT_GE(toFetch, missingAtKill);
  EXPECT_LT((toFetch - missingAtKill) * 10, total) << "set out to fetch " << toFetch << " where " << missingAtKill
                                                   << " of " << total << " were missing";
  for (const KavpTestFile &f : package.manifest.files)
    EXPECT_TRUE(read_text(game.path + "/Game/" + f.path) == f.content) << f.path;
  rerun.project->stopCurrentAction();
  ASSERT_TRUE(wait_until([&] { return heard(rerun.callback, "terminated"); }));
}
} // namespace
