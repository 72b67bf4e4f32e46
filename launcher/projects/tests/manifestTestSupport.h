#pragma once
// Manifest update tests: the web-API HTTPS stand-in as manifest master
// behind a real session, manifests from the downloader's manifest writer
// signed with a key made at run time (set as the configured key), the test
// VM joined to the event bus as "ui", and a main loop that polls the
// projects and drains the callback queue, the delayed actions and the bus.
#include "projectTestSupport.h"
#include "../../../client_sdk/downloader/testkit/kavpWriter.h"

#include <launcher/resourceMounts.h>
#include <launcher/signKey.h>

#include <eventbus/sqEventBus.h>
#include <ioSys/tarsMemStreams.h>
#include <kav/kavEncoding.h>
#include <kav/kavSession.h>
#include <kav/kavSessionInterfaces.h>
#include <kav/kavSessionSettings.h>
#include <kav/kavStringList.h>
#include <nuvel/sqModules.h>
#include <nuvel/sqModulesFileAccess.h>
#include <osApiWrappers/tarsDelayedAction.h>

#include <testing/logCapture.h>
#include <testing/testSigning.h>
#include <testing/webApiServer.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

// One item of a manifest's "respatch" list: the pack-header image (none:
// no "patch" key) and the folders it patches.
inline KavParserVal respatch_entry(const std::string *patch, const std::vector<std::string> &folders)
{
  KavParserVal e;
  if (patch)
    e["patch"] = *patch;
  e["folders"] = KavpTestManifest::texts(folders);
  return e;
}

// The web-API HTTPS stand-in as the manifest master behind a real session
// (the launcher's session while it runs), and the run-time keys (the main
// one the configured key).
class ManifestMaster
{
protected:
  static constexpr const char *kavpAsk = "/kavitem/get_kavp.php";
  static constexpr const char *kavpFile = "/files/game.kavp";

  static WebApiServer &server()
  {
    static WebApiServer s{{"127.0.0.1", "127.0.0.2", "127.0.0.3", "127.0.0.4"}};
    return s;
  }
  static const TestKeyPair &keys() { return test_key_pair(); }

  void startMaster()
  {
    server().reset();
    savedDeployment = kav_session_settings();
    KavSessionSettings &d = kav_session_settings();
    d.authHost = server().host(0);
    d.loginHost = server().host(1);
    d.apiHost = server().host(2);
    d.kavpmasterHost = server().host(3);
    d.authFallbackIp = d.apiFallbackIp = server().address(0);
    d.kavpmasterFallbackIp = server().address(2);
    session = kav_session_interface(kav_create_session("launcher"));
    const char *ca[] = {"*", server().caFile().c_str()};
    EXPECT_EQ(session->setListOption(14, ca, 2), 0u);
    launcher_state().session = session;
    set_sign_public_key(keys().main.publicPem);
  }
  // After the projects' actions, which may still use the session.
  void stopMaster()
  {
    session->stopAll();
    launcher_state().session = nullptr;
    kav_session_settings() = savedDeployment;
    KavHttpManager::instance()->caFiles.set({});
    set_sign_public_key("");
  }

  // The encoded tree with a "sign" entry over the rest, as the maker signs.
  // Copies of a tree share their dictionaries: the entry is taken out again.
  static std::string signedWith(KavParserVal &tree, const TestKey &key)
  {
    const std::string rest = KavpTestManifest::encode(tree);
    tree["sign"] = sign_sha256_of(key.privatePath, rest);
    std::string out = KavpTestManifest::encode(tree);
    tree.erase("sign");
    return out;
  }
  static std::string signedBytes(KavParserVal &tree) { return signedWith(tree, keys().main); }
  static std::string signedBytes(KavParserVal &&tree) { return signedWith(tree, keys().main); }

  // The manifest master answers with `bytes` (its digest and where to get it).
  void serve(const std::string &bytes, int delayMs = 0)
  {
    server().script(kavpFile, bytes);
    server().script(kavpAsk, WebApiAnswer{kav_md5_hex(bytes.data(), bytes.size()) + "\nhttps://" + server().host(3) +
                                            kavpFile,
                                200, delayMs});
  }

  // The comparison answers at once with these files (relative names).
  static void answerCompare(DownloaderProject *p, RecordingSdkProject &s, std::vector<std::string> changed = {})
  {
    s.onCompare = [p, changed] {
      auto *list = new KavdStrings(changed);
      p->onChangedFiles(list);
      list->release();
    };
  }

  IKavrel2Session *session = nullptr;
  KavSessionSettings savedDeployment;
};

class ManifestTest : public ProjectTest, protected ManifestMaster
{
protected:
  void SetUp() override
  {
    ProjectTest::SetUp();
    run(R"(
::mounted <- function mounted(ok) { ::log += "m" + ok + ";" }
::signedMounted <- function signedMounted(ok) { ::log += "sm" + ok + ";" }
)");
    startMaster();

    modules = new SqModules(v, &files);
    sqeventbus::bind_eventbus(modules, "ui", false, false);
    if (const Sqglue::Object *eb = modules->findNativeModule("eventbus"))
    {
      sq_pushroottable(v);
      sq_pushstring(v, "eb", -1);
      sq_pushobject(v, eb->GetObject());
      sq_newslot(v, -3, SQBool(0));
      sq_pop(v, 1);
    }
    run(R"(
::eb.subscribe("sectionEvent", function(p) {
  local names = ""
  foreach (f in p.files) names += f + ","
  ::log += "ev" + p.mounted + "[" + names + "];"
})
)");
    game = dir.path;
    manifestPath = game + "/game.kavp";
  }
  void TearDown() override
  {
    // The projects' actions end before the session they may still use.
    release_downloader_projects();
    stopMaster();
    perform_delayed_actions();
    sqeventbus::unbind_eventbus(v);
    delete modules;
    modules = nullptr;
    ProjectTest::TearDown();
  }

  // A project "game" on the test folder whose SDK project names its
  // manifest there.
  DownloaderProject *project()
  {
    DownloaderProject *p = make("game");
    if (p)
      sdk(p).kavpPath = manifestPath;
    return p;
  }
  // A manifest of version `version` with one file in a sub-folder and a
  // padding entry.
  static KavpTestManifest manifest(const std::string &version = "2.0")
  {
    KavpTestManifest m;
    m.version = version;
    m.files = {{"data/sub/a.bin", std::string(20000, 'a')}, {"b.txt", "bravo"}};
    return m;
  }
  std::string zip(const ZipEntries &entries)
  {
    std::string p = dir.path + "/section.zip";
    EXPECT_TRUE(write_zip(p, entries));
    return read_file(p);
  }

  void update(DownloaderProject *p, const std::string &version = "")
  {
    p->updateKavp(KavPath(manifestPath), "game", version, fn("p"), fn("done"), fn("err"), fn("st"));
  }

  // One turn of the main loop.
  void pump()
  {
    while (poll_downloader_projects() || script_cb_queue.process())
    {
    }
    perform_delayed_actions();
    sqeventbus::process_events(v);
    while (script_cb_queue.process())
    {
    }
  }
  bool pumpUntil(const std::function<bool()> &done, int ms = 20000)
  {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end)
    {
      pump();
      if (done())
        return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return done();
  }
  bool runUntil(const std::string &part)
  {
    return pumpUntil([&] { return log().find(part) != std::string::npos; });
  }
  // Once the project's action has ended, the main loop runs until nothing
  // it was handed is left: after that nothing more can come of the action.
  bool settle(DownloaderProject *p)
  {
    return waitActionEnded(p) &&
           pumpUntil([] { return !delayed_actions_pending() && script_cb_queue.size() == 0; });
  }
  // The update's thread has ended.
  bool waitActionEnded(DownloaderProject *p, int ms = 20000)
  {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (p->isAsyncActionRunning() && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return !p->isAsyncActionRunning();
  }

  SqModulesNativeOnlyAccess files;
  SqModules *modules = nullptr;
  std::string game;
  std::string manifestPath;
};
