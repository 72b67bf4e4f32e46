// launcher.vendors and the launcher's "system" library in the host's VM.
#include "scriptHostTestSupport.h"

#include <launcher/launcherMain.h>
#include <launcher/launcherServices.h>
#include <launcher/messageBox.h>
#include <launcher/pageScripts.h>

#include <asyncHTTPClient/asyncHttp.h>
#include <osApiWrappers/tarsDelayedAction.h>
#include <osApiWrappers/tarsTime.h>
#include <testing/envScope.h>
#include <testing/loopbackServer.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <set>
#include <unistd.h>

namespace
{
TEST_F(ScriptHostTest, VendorsReadTheSteamIdFromTheEnvironment)
{
  ASSERT_TRUE(startWith("::x <- 1"));
  struct Case
  {
    const char *name;
    const char *value;
    const char *expected;
  };
  const std::string clamped = "true " + std::to_string(INT_MAX);
  for (const Case &c : {Case{"SteamAppId", "480", "true 480"}, Case{"SteamAppIdX", "1", "true 0"},
         Case{"SteamAppId", "99999999999", clamped.c_str()}, Case{"SteamAppId", "-99999999999", nullptr},
         Case{nullptr, nullptr, "false 0"}})
  {
    SteamEnvCleared cleared;
    std::unique_ptr<EnvScope> set;
    if (c.name)
      set = std::make_unique<EnvScope>(c.name, c.value);
    const std::string expected = c.expected ? c.expected : "true " + std::to_string(INT_MIN);
    EXPECT_EQ(run(R"(let v = require("launcher.vendors")
return $"{v.is_launched_from_steam()} {v.get_steam_appid()}")"),
      expected)
      << (c.name ? c.name : "none") << "=" << (c.value ? c.value : "");
  }
}

TEST_F(ScriptHostTest, EpicAnswersNoClientAndChecksItsTexts)
{
  ASSERT_TRUE(startWith("::x <- 1"));
  EXPECT_EQ(run(R"(let v = require("launcher.vendors")
return $"{v.isLaunchedFromEpic()} {v.isEpicLoggedIn()} {v.setEpicApi("a", "b", "c", "d", "e", "f")} '{v.getEpicToken()}'")"),
    "false false null ''");
  EXPECT_EQ(run(R"(let v = require("launcher.vendors")
try { v.setEpicApi("a", "b", "c", 4, "e", "f") } catch (e) { return e }
return "accepted")"),
    "Wrong argument type, expected 'string', got 'integer'");
}

class ScriptFilesTest : public ScriptRootsTest
{
protected:
  // "ok" or the script error of the call.
  std::string call(const std::string &expression)
  {
    return run("let { remove, rename } = require(\"system\")\ntry { " + expression +
               " } catch (e) { return e }\nreturn \"ok\"");
  }
};

TEST_F(ScriptFilesTest, NoShellCommandInTheLaunchersVm)
{
  EXPECT_EQ(run(R"(return $"{require("system")?.system} {"system" in getroottable()} {"remove" in getroottable()}")"),
    "null false true");
}

TEST_F(ScriptFilesTest, RemoveAndRenameStayBelowTheLaunchersFolders)
{
  const std::string outside = dir + "/outside/keep.txt";
  write_file(outside, "keep");
  symlink((dir + "/outside").c_str(), (dir + "/game/link").c_str());
  ErrorLogCapture log;
  for (const std::string &path : {outside, dir + "/game/../outside/keep.txt", dir + "/game/link/keep.txt"})
  {
    EXPECT_EQ(call("remove(\"" + path + "\")"), "remove() failed") << path;
    EXPECT_EQ(call("rename(\"" + path + "\", \"" + dir + "/game/taken.txt\")"), "rename() failed") << path;
    EXPECT_TRUE(path_exists(outside)) << path;
  }
  EXPECT_GE(lineCount(log, "not below the launcher's folders"), 6);
  EXPECT_FALSE(path_exists(dir + "/game/taken.txt"));

  // Inside a game folder and the temporary folder both work; the link goes
  // as a link.
  write_file(dir + "/game/sub/old.txt", "x");
  EXPECT_EQ(call("rename(\"" + dir + "/game/sub/old.txt\", \"" + temp + "/new.txt\")"), "ok");
  EXPECT_TRUE(path_exists(temp + "/new.txt"));
  EXPECT_EQ(call("remove(\"" + temp + "/new.txt\")"), "ok");
  EXPECT_FALSE(path_exists(temp + "/new.txt"));
  EXPECT_EQ(call("remove(\"" + dir + "/game/link\")"), "ok");
  EXPECT_FALSE(std::filesystem::is_symlink(dir + "/game/link"));
  EXPECT_TRUE(path_exists(outside));
  EXPECT_EQ(call("remove(\"" + dir + "/game/sub\")"), "ok");
  EXPECT_FALSE(path_exists(dir + "/game/sub"));
  EXPECT_EQ(call("remove(\"" + dir + "/game/none.txt\")"), "remove() failed");
}

TEST_F(ScriptFilesTest, TarskFsWritesFollowTheSameFolders)
{
  // The game folder counts for tarsk.fs as soon as its project exists, and
  // the outside file stays as it was.
  const std::string outside = dir + "/outside/keep.txt";
  write_file(outside, "keep");
  const std::string write = "let { write_text_to_file } = require(\"tarsk.fs\")\n";
  EXPECT_EQ(run(write + "return write_text_to_file(\"" + dir + "/game/notes.txt\", \"ab\")"), "2");
  EXPECT_EQ(read_file(dir + "/game/notes.txt"), "ab");
  ErrorLogCapture log;
  EXPECT_NE(run(write + "try { write_text_to_file(\"" + outside + "\", \"x\") } catch (e) { return e }\nreturn \"ok\""),
    "ok");
  EXPECT_EQ(read_file(outside), "keep");
  EXPECT_EQ(log.count(LOGLEVEL_ERR, "Write outside the launcher's folders refused"), 1);
}
// A script may name any folder as a game folder: only the registered ones
// (holding their project's manifest, or the settings' game folder) are
// roots, and "/", the home folder and the folders above it never are.
TEST_F(ScriptFilesTest, OnlyRegisteredGameFoldersTakeScriptWrites)
{
  const std::string home = dir + "/home", bare = dir + "/bare";
  std::filesystem::create_directories(home);
  std::filesystem::create_directories(bare);
  // Even with a manifest there, the home folder holds everything else.
  write_file(home + "/game.kavp", "manifest");
  EnvScope home_scope("HOME", home.c_str());
  for (const std::string &folder : {std::string("/"), home, bare, dir})
    ASSERT_NE(get_downloader_project("game", folder.c_str()), nullptr) << folder;
  const std::string write = "let { write_text_to_file } = require(\"tarsk.fs\")\n";
  const auto written = [&](const std::string &path) {
    return run(write + "try { return write_text_to_file(\"" + path + "\", \"new\") } catch (e) { return e }");
  };
  ErrorLogCapture log;
  for (const std::string &path : {home + "/notes.txt", bare + "/notes.txt", dir + "/notes.txt",
         dir + "/outside/notes.txt", std::string("/kelvarn-never-written.txt")})
  {
    EXPECT_NE(written(path), "3") << path;
    EXPECT_FALSE(path_exists(path)) << path;
    EXPECT_EQ(call("remove(\"" + home + "/game.kavp\")"), "remove() failed") << path;
  }
  EXPECT_EQ(read_file(home + "/game.kavp"), "manifest");
  EXPECT_GE(log.count(LOGLEVEL_ERR, "Write outside the launcher's folders refused"), 5);

  // The bare folder becomes a root once its manifest is there (the
  // project's own write).
  write_file(bare + "/game.kavp", "manifest");
  EXPECT_EQ(written(bare + "/notes.txt"), "3");
  EXPECT_EQ(read_file(bare + "/notes.txt"), "new");
  // The registered folder itself is never removed.
  EXPECT_EQ(call("remove(\"" + bare + "\")"), "remove() failed");
  EXPECT_TRUE(path_exists(bare + "/notes.txt"));
}

// The launcher's temporary subfolder counts only as this user's private
// folder: one another user planted before the launcher made it (a link to
// elsewhere, a folder anyone may write into) is no root.
TEST_F(ScriptFilesTest, APlantedTemporaryFolderIsNoRoot)
{
  namespace fs = std::filesystem;
  const std::string outside = dir + "/outside";
  fs::create_directories(outside);
  const std::string write = "let { write_text_to_file } = require(\"tarsk.fs\")\n";
  const auto written = [&] {
    return run(write + "try { return write_text_to_file(\"" + temp + "/notes.txt\", \"new\") } catch (e) { return e }");
  };
  const struct
  {
    const char *row;
    std::function<void()> plant;
  } rows[] = {
    {"a link to a folder outside", [&] { fs::create_directory_symlink(outside, temp); }},
    {"a folder anyone may write into", [&] {
       fs::create_directory(temp);
       fs::permissions(temp, fs::perms::all);
     }},
  };
  for (const auto &r : rows)
  {
    SCOPED_TRACE(r.row);
    fs::remove_all(temp);
    r.plant();
    EXPECT_NE(written(), "3");
    EXPECT_TRUE(fs::is_empty(outside));
    EXPECT_FALSE(fs::exists(temp + "/notes.txt"));
  }
  // Gone, it is made again as the launcher's own.
  fs::remove_all(temp);
  EXPECT_EQ(written(), "3");
  EXPECT_EQ(read_file(temp + "/notes.txt"), "new");
  EXPECT_EQ(fs::status(temp).permissions() & (fs::perms::group_all | fs::perms::others_all), fs::perms::none);
}

// The skin's downloads land below the same roots and never through a link.
TEST_F(ScriptFilesTest, HttpDownloadsStayBelowTheLaunchersFolders)
{
  const std::string outside = dir + "/outside/keep.bin";
  write_file(outside, "keep");
  symlink((dir + "/outside").c_str(), (dir + "/game/link").c_str());
  symlink(outside.c_str(), (dir + "/game/update.bin.part").c_str());
  const auto download = [&](const std::string &path) {
    return run("try { require(\"tarsk.http\").httpDownload({url = \"http://127.0.0.1:9/x\", filepath = \"" + path +
               "\", doneEventId = \"d\", id = \"x\"}) } catch (e) { return e }\nreturn \"started\"");
  };
  for (const std::string &path : {outside, dir + "/game/link/keep.bin", dir + "/game/../outside/keep.bin"})
    EXPECT_EQ(download(path), "Failed to open file " + path) << path;
  EXPECT_EQ(read_file(outside), "keep");
  // The link at the part file's name goes as a link when the download
  // starts; the outside file keeps its bytes.
  EXPECT_EQ(download(dir + "/game/update.bin"), "started");
  EXPECT_FALSE(std::filesystem::is_symlink(dir + "/game/update.bin.part"));
  EXPECT_EQ(read_file(outside), "keep");
  // The client ends with the test, as with the launcher's shutdown.
  scripthost::shutdown_script_vm();
  httprequests::shutdown_async_http();
  EXPECT_FALSE(path_exists(dir + "/game/update.bin"));
  EXPECT_EQ(read_file(outside), "keep");
}
} // namespace

namespace
{
int host_box_answer(const MessageBoxRequest &request) { return request.text == "Sure?" ? 2 : 0; }

TEST_F(ScriptHostTest, TheInstalledHostAnswersTheShellAndThePage)
{
  scripthost::install_script_host();
  ILauncherServices *services = get_launcher_services();
  ASSERT_NE(services, nullptr);
  ASSERT_NE(get_page_scripts(), nullptr);
  ASSERT_NE(get_loop_scripts(), nullptr);
  mountFiles({{"script.nut", "::ok <- @() true"}});
  ASSERT_TRUE(services->startScriptVm());
  get_loop_scripts()->scriptVmUpdate();
  bool result = false;
  EXPECT_TRUE(::call_script_function("ok", &result, true));
  EXPECT_TRUE(result);
  EXPECT_FALSE(page_event_has_listeners("nobody"));

  // "tarsk.system" reaches the launcher's boxes and its screen.
  const message_box_presenter_t previous = set_message_box_presenter(host_box_answer);
  EnvScope headless("KELVARN_HEADLESS", "1");
  EXPECT_EQ(run(R"(let s = require("tarsk.system")
return $"{s.message_box("Sure?", "Title", 4)} {s.get_primary_screen_info().physWidth}")"),
    "2 1920");
  set_message_box_presenter(previous);
  services->shutdownScriptVm();
  EXPECT_EQ(scripthost::script_vm(), nullptr);
  set_launcher_services(nullptr);
  set_page_scripts(nullptr);
  set_loop_scripts(nullptr);
}
} // namespace

namespace
{
// A request the server holds until released, so it is in flight at VM close.
struct HeldHttpServer
{
  std::mutex lock;
  std::condition_variable wake;
  bool released = false;
  std::atomic<bool> answered{false};
  LoopbackServer server{[this](int fd, const SeenRequest &) {
    std::unique_lock<std::mutex> hold(lock);
    wake.wait_for(hold, std::chrono::seconds(10), [this] { return released; });
    hold.unlock();
    answer(fd, 200, "late", "Content-Type: text/plain\r\n");
    answered = true;
  }};
  ~HeldHttpServer() { release(); }
  void release()
  {
    std::lock_guard<std::mutex> hold(lock);
    released = true;
    wake.notify_all();
  }
};

void http_client_passes(const std::function<bool()> &until, int limit_ms)
{
  for (const int start = get_time_msec(); get_time_msec() - start < limit_ms && !until();)
  {
    httprequests::poll();
    perform_delayed_actions();
    sleep_msec(2);
  }
}

// A fetch and a request still running when the VM closes end without
// calling into it (the sanitizer build sees any touch of the closed VM):
// the fetch's future is let go with its runtime.
TEST_F(ScriptHostTest, ScriptHttpEndsWithTheVm)
{
  HeldHttpServer held;
  ASSERT_TRUE(startWith("::got <- null\n::fetched <- null"));
  EXPECT_EQ(run("let f = require(\"tarsk.http\").httpFetch({url = \"" + held.server.url("/fetch") +
                "\"})\nlet waiter = async function() { ::fetched <- await f }\nwaiter()\nreturn f.getState()"),
            "pending");
  EXPECT_EQ(run("return type(require(\"tarsk.http\").httpRequest({url = \"" + held.server.url("/request") +
                "\", method = \"GET\", callback = @(r) ::got <- r}))"),
            "integer");
  http_client_passes([&] { return held.server.requests().size() == 2; }, 5000);
  std::set<std::string> asked;
  for (const SeenRequest &r : held.server.requests())
    asked.insert(r.target);
  EXPECT_EQ(asked, (std::set<std::string>{"/fetch", "/request"}));

  scripthost::shutdown_script_vm();
  // The scripts' client ended with the VM: nothing of it waits for the
  // program's exit.
  EXPECT_FALSE(httprequests::has_requests());
  held.release();
  http_client_passes([&] { return held.answered.load(); }, 5000);
  EXPECT_TRUE(held.answered);
  // Whatever the ended requests handed to the main loop runs before the
  // client goes.
  http_client_passes([] { return !delayed_actions_pending(); }, 5000);
  httprequests::shutdown_async_http();
  EXPECT_EQ(scripthost::script_vm(), nullptr);
}
} // namespace
