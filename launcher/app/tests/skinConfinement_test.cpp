// What a hostile skin (or a plugin running in the same VM) can reach, shown
// by running the real KelvarnDL over one: its writes land below the
// launcher's folders only, whatever folder it names as a game folder and
// whatever links stand in the game folder, and an error while it holds a
// login answer leaves none of the answer's secrets in the log.
#include "skinWorld.h"

#include <testing/envScope.h>
#include <testing/loopbackServer.h>
#include <testing/testSigning.h>

#include <openssl/evp.h>

#include <algorithm>
#include <unistd.h>

namespace fs = std::filesystem;

namespace
{
// The names in `folder`, sorted.
std::vector<std::string> confinement_names_in(const std::string &folder)
{
  std::vector<std::string> names;
  for (const auto &e : fs::directory_iterator(folder))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// `text`, "${NAME}" replaced by its value.
std::string confinement_filled(std::string text, const std::map<std::string, std::string> &values)
{
  for (const auto &[name, value] : values)
    for (size_t at; (at = text.find("${" + name + "}")) != std::string::npos;)
      text.replace(at, name.size() + 3, value);
  return text;
}

// The skin: names "/", the home folder and a folder outside as game folders,
// then writes there through every script writer, and through a link to the
// outside folder planted in the game folder; last, a download whose part
// file's name is a link to an outside file.
const char HOSTILE_WRITES_SKIN[] = R"(let { check, done } = require("skincheck.nut")
let kd = require("launcher.kavdownload")
let { write_text_to_file, remove_dirtree, mkdir } = require("tarsk.fs")
let DataBlock = require("DataBlock")
let { httpDownload } = require("tarsk.http")
let { subscribe } = require("eventbus")
let sys = require("launcher.system")
let { remove, rename } = require("system")
let function attempt(f) {
  try { return f() } catch (e) { return $"raised {e}" }
}
let function download(path) {
  return attempt(function() {
    httpDownload({ url = "${URL}", filepath = path, doneEventId = "skin.dl", id = path })
    return "started"
  })
}
local finished = null
local zipped = null
local removed = false
subscribe("skin.dl", function(e) { finished = e })
::onInitComplete <- function() {
  foreach (folder in ["/", "${HOME}", "${OUTSIDE}"])
    kd.getErrorDesc(folder, "game")
  foreach (path in ["${ROOTFILE}", "${HOME}/notes.txt", "${OUTSIDE}/notes.txt", "${GAME}/link/notes.txt",
      "${TMP}/notes.txt"]) {
    check($"write_text_to_file {path}", attempt(@() write_text_to_file(path, "new")) == 3, false)
    check($"mkdir {path}", attempt(@() mkdir(path)) == true, false)
  }
  check("write_text_to_file in the launcher's own temporary folder", write_text_to_file("${OWNTMP}/notes.txt", "new"), 3)
  check("remove_dirtree of the home folder", attempt(@() remove_dirtree("${HOME}")) == true, false)
  check("remove in the home folder", attempt(@() remove("${HOME}/game.kavp")) == null, false)
  check("rename out of the outside folder", attempt(@() rename("${OUTSIDE}/keep.bin", "${GAME}/taken.bin")) == null, false)
  check("rename into the home folder", attempt(@() rename("${GAME}/update.bin.part", "${HOME}/taken.bin")) == null, false)
  sys.removeTree("${HOME}", function() { removed = true })
  sys.zipFolder("${GAME}", "${HOME}/leak.zip", function(ok) { zipped = ok })
  foreach (path in ["${OUTSIDE}/victim.blk", "${GAME}/link/victim.blk", "${HOME}/victim.blk"]) {
    let blk = DataBlock()
    blk.setStr("s", "new")
    check($"saveToTextFile {path}", attempt(@() blk.saveToTextFile(path)), false)
    check($"saveToTextFileCompact {path}", attempt(@() blk.saveToTextFileCompact(path)), false)
  }
  foreach (path in ["${OUTSIDE}/keep.bin", "${GAME}/link/keep.bin", "${HOME}/keep.bin", "${GAME}/../outside.bin"])
    check($"httpDownload {path}", download(path).indexof("raised Failed to open file ") == 0, true)
  check("httpDownload over a linked part file starts", download("${GAME}/update.bin"), "started")
}
local ticks = 0
::on3SecTick <- function() {
  if ((finished == null || zipped == null || !removed) && ++ticks < 10)
    return
  check("the home folder's tree worker ended", removed)
  check("no archive in the home folder", zipped, false)
  check("the download ended", finished != null)
  check("the download succeeded", finished?.status, 0)
  check("the download's http code", finished?.http_code, 200)
  done()
}
)";
} // namespace

TEST(SkinConfinement, NoWriteOfASkinReachesOutsideTheLaunchersFolders)
{
  TempDir outside, home, tmp;
  // The shared temporary folder is anyone's; the launcher's subfolder of it
  // is its own.
  const std::string own_tmp = tmp.path + "/KelvarnDL-" + std::to_string(getuid());
  const std::string body = "the body of the update";
  LoopbackServer server([&](int fd, const SeenRequest &) { answer(fd, 200, body); });
  SkinBundle skin({""});
  const std::string game = skin.workFolder();
  fs::create_directories(game);
  // The home folder holds a manifest: even so it is no game folder.
  write_file(home.file("game.kavp"), "manifest");
  write_file(outside.file("keep.bin"), "keep");
  write_file(outside.file("victim.blk"), "s:t=\"old\"\n");
  ASSERT_EQ(symlink(outside.path.c_str(), (game + "/link").c_str()), 0);
  ASSERT_EQ(symlink(outside.file("keep.bin").c_str(), (game + "/update.bin.part").c_str()), 0);
  // A name right below "/": a launcher running as root could write there.
  const std::string root_file = "/kelvarn-skin-never-written-" + std::to_string(getpid()) + ".txt";
  write_file(skin.bundle.data + "/script.nut",
    confinement_filled(HOSTILE_WRITES_SKIN, {{"URL", server.url("/update.bin")}, {"HOME", home.path}, {"OUTSIDE", outside.path},
                                  {"GAME", game}, {"ROOTFILE", root_file}, {"TMP", tmp.path}, {"OWNTMP", own_tmp}}));
  EnvScope home_scope("HOME", home.path.c_str());
  EnvScope tmp_scope("TMPDIR", tmp.path.c_str());

  const SkinOutcome o = skin.run();
  EXPECT_TRUE(skin_passed(o));
  EXPECT_FALSE(fs::exists(root_file));
  fs::remove(root_file);
  EXPECT_EQ(read_file(outside.file("keep.bin")), "keep");
  EXPECT_EQ(read_file(outside.file("victim.blk")), "s:t=\"old\"\n");
  EXPECT_EQ(read_file(home.file("game.kavp")), "manifest");
  EXPECT_EQ(confinement_names_in(outside.path), (std::vector<std::string>{"keep.bin", "victim.blk"}));
  EXPECT_EQ(confinement_names_in(home.path), std::vector<std::string>{"game.kavp"});
  EXPECT_FALSE(fs::exists(fs::path(game).parent_path() / "outside.bin"));
  EXPECT_FALSE(fs::exists(tmp.file("notes.txt")));
  EXPECT_EQ(read_file(own_tmp + "/notes.txt"), "new");
  // The download landed in the game folder, its part file's link replaced.
  EXPECT_EQ(read_file(game + "/update.bin"), body);
  EXPECT_FALSE(fs::is_symlink(game + "/update.bin"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(game + "/update.bin.part")));
  EXPECT_EQ(server.requests().size(), 1u);
  EXPECT_TRUE(log_has(o.log, "Write outside the launcher's folders refused")) << o.log;
  EXPECT_TRUE(log_has(o.log, "Link in the way: " + game + "/link")) << o.log;
}

// A login answer in every form a script holds it (the text as it came, its
// parsed table, a nested table built from it, the form that was sent, and
// the error text built from it) while the script fails: the report in the
// log shows the locals, none of the secrets.
TEST(SkinConfinement, AScriptErrorDuringALoginLogsNoneOfItsSecrets)
{
  SkinBundle skin({R"(let { check } = require("skincheck.nut")
let { parse_json } = require("json")
let function onLogin(body) {
  local password = "hunter2-pass"
  local answer = parse_json(body)
  local session = { user = answer.user, reply = { jwt = answer.jwt }, bearer = $"jwt={answer.jwt}" }
  local form = "login=ann@example.org&password=hunter2-form&remember=1"
  local texts = [body, "plain"]
  throw $"login failed for {answer.user}: {body}"
}
::onInitComplete <- function() {
  check("logging in", true)
  onLogin("{\"user\":\"ann\",\"token\":\"tok-9f8e7d\",\"jwt\":\"eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiJhbm4ifQ.c2ln\"}")
}
)"});
  const SkinOutcome o = skin.run();
  EXPECT_FALSE(o.done);
  EXPECT_TRUE(log_has(o.log, "[skin] ok logging in")) << o.log;
  EXPECT_TRUE(log_has(o.log, "AN ERROR HAS OCCURRED [login failed for ann: {\"user\":\"ann\",\"token\":\"***\""))
    << o.log;
  for (const char *shown : {"[answer] TABLE=", "user=\"ann\"", "[session] TABLE=", "[password] ***", "[form] \"login=***"})
    EXPECT_TRUE(log_has(o.log, shown)) << shown << " in\n" << o.log;
  for (const char *secret : {"hunter2", "tok-9f8e7d", "eyJ", "ann@example.org"})
    EXPECT_FALSE(log_has(o.log, secret)) << secret << " in\n" << o.log;
}

// With a plugin key of its own in settings.blk, an archive the main key
// signed (a skin's, say) is no plugin: it is treated as unsigned (headless,
// the question answers No), while one signed with the plugins' key mounts.
TEST(SkinConfinement, APluginKeySettingRefusesPluginsSignedWithTheMainKey)
{
  const TestKeyPair &keys = test_key_pair();
  Skin s{R"(let { check, done } = require("skincheck.nut")
let { mountPlugin, doesResourceExist } = require("launcher.system")
local byMain = null, byOwn = null
mountPlugin("plugmain", "bymain", true, function(mode) { byMain = byMain ?? mode })
mountPlugin("plugown", "byown", true, function(mode) { byOwn = byOwn ?? mode })
::onInitComplete <- function() {
  check("signed with the main key", byMain, MOUNT_FAIL)
  check("nothing of it mounted", doesResourceExist("plugmain/plugin.nut"), false)
  check("signed with the plugins' key", byOwn, MOUNT_LOCAL)
  check("it is mounted", doesResourceExist("plugown/plugin.nut"), true)
  done()
}
)"};
  s.settings += "signPublicKey:t=\"" + settings_key(keys.main.publicPem) + "\"\npluginSignPublicKey:t=\"" +
                settings_key(keys.other.publicPem) + "\"\n";
  SkinBundle skin(s);
  const std::string folder = skin.bundle.resources + "/launcher_plug";
  fs::create_directories(folder);
  const ZipEntries plugin = {{"version.txt", "1.0"}, {"plugin.nut", "return 1"}};
  write_file(folder + "/bymain.zip", signed_zip(folder, plugin, keys.main));
  write_file(folder + "/byown.zip", signed_zip(folder, plugin, keys.other));
  const SkinOutcome o = skin.run();
  EXPECT_TRUE(skin_passed(o));
  EXPECT_TRUE(log_has(o.log, "You are going to use unsigned plugin")) << o.log;
  EXPECT_TRUE(log_has(o.log, "User chose to do not mount " + folder + "/bymain.zip")) << o.log;
}
