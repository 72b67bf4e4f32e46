// A start-up the way the launcher makes it: only the public headers, every
// operation through the session interfaces, against the web-API stand-in
// on the loopback addresses.
#include <kav/kavEncoding.h>
#include <kav/kavHttpManager.h>
#include <kav/kavSession.h>
#include <kav/kavSessionApi.h>
#include <kav/kavSessionInterfaces.h>
#include <kav/kavSessionSettings.h>
#include <kav/kavSessionString.h>
#include <kav/kavSync.h>
#include <kav/kavUserInfo.h>
#include <testing/webApiServer.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

namespace
{
// Everything the callback saw, with the text of a string result.
class LauncherCallback final : public IKavrel2Cb
{
public:
  // Plain copies of what the callback was given. No pointer to a result object is kept, so a
  // record stays valid after that object has been released.
  struct Call
  {
    int32_t actionId;
    int32_t status;
    bool isSessionString;
    std::string text;
  };

  // The result comes as an untyped pointer, so the action id decides how it may be read. For id 26
  // it is taken as a string object; for other ids the status is recorded and the result pointer is
  // left untouched.
  void onResult(int32_t actionId, void *, int32_t status, void *result) override
  {
    Call call{actionId, status, false, {}};
    if (actionId == 26 && result)
    {
      auto *text = static_cast<IKavrel2String *>(result);
      call.isSessionString = dynamic_cast<KavSessionString *>(text) != nullptr;
      // The text is copied by length, so embedded NULs survive, and copied before release(), after
      // which the object must not be read.
      call.text.assign(text->getText(), text->getLength());
      text->release();
    }
    std::lock_guard<std::mutex> g(lock);
    calls.push_back(call);
  }
  // Hands out a copy made under the lock, so a test can index or walk it while another callback
  // appends to the original.
  std::vector<Call> seen()
  {
    std::lock_guard<std::mutex> g(lock);
    return calls;
  }
  bool waitCalls(size_t n)
  {
    // Polls up to 2000 times with 5 ms between, so it gives up after about ten seconds. Each poll
    // takes the lock only inside seen(), which leaves onResult free to append in between.
    for (int i = 0; i < 2000 && seen().size() < n; ++i)
      kav_sleep_ms(5);
    return seen().size() >= n;
  }

private:
  std::mutex lock;
  std::vector<Call> calls;
};
} // namespace

TEST(LauncherRun, StartUpThroughTheInterfacesOnly)
{
  // Seven loopback addresses, used by index below: 0 to 3 as host names, 4 to 6 as the fallback
  // addresses of three services.
  static WebApiServer server{
      {"127.0.0.1", "127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5", "127.0.0.6", "127.0.0.7"}};
  KavSessionSettings deployment = kav_session_settings_defaults();
  deployment.authHost = server.host(0);
  deployment.loginHost = server.host(1);
  deployment.apiHost = server.host(2);
  deployment.kavpmasterHost = server.host(3);
  deployment.authFallbackIp = server.address(4);
  deployment.kavpmasterFallbackIp = server.address(5);
  deployment.apiFallbackIp = server.address(6);
  // The settings are shared by the process, so they are put in place before the session is created
  // and set back to the defaults at the end.
  kav_session_settings() = deployment;

  char name[] = "/tmp/kav_launcher_XXXXXX";
  // mkdtemp writes the chosen name over the X characters, which is why name is a writable array
  // and is turned into a path only afterwards.
  ASSERT_NE(::mkdtemp(name), nullptr);
  const std::filesystem::path folder = name;
  // The stream is a temporary that closes at the end of this statement, so the file is complete
  // before checkVersion looks at it.
  std::ofstream(folder / "game.kavp", std::ios::binary) << "d4:kavpd7:project4:game7:version3:1.0ee";

  const std::string manifest = "d4:kavpd7:project4:game7:version3:2.0ee";
  server.script("/login.php", R"({"status":"OK","login":"player","nick":"Player","user_id":"7","token":"t",
    "token_exp":3600})");
  server.script("/kavitem/get_version.php", "2.0");
  server.script("/files/game.kavp", manifest);
  // The answer has two lines, the MD5 of the manifest and the address to fetch it from. The hash
  // is computed from the very bytes served, so editing the manifest text keeps both in step.
  server.script("/kavitem/get_kavp.php",
                kav_md5_hex(manifest.data(), manifest.size()) + "\nhttps://" + server.host(3) + "/files/game.kavp");
  server.script("/item_info.php", WebApiAnswer{R"({"status":"OK"})", 200, 3000});

  IKavrel2Session *session = kav_session_interface(kav_create_session(nullptr));
  ASSERT_NE(session, nullptr);
  EXPECT_EQ(session->setIntOption(37, 1), 0u);
  EXPECT_EQ(session->setStringOption(38, "launcher"), 0u);
  const char *ca[] = {"*", server.caFile().c_str()};
  // The server's CA file is handed over before login, the first call that needs the server.
  ASSERT_EQ(session->setListOption(14, ca, 2), 0u);

  ASSERT_EQ(session->login("player", "secret", 1), 0u);

  IKavrel2UserInfo *info = nullptr;
  ASSERT_EQ(session->getUserProc()->basicUserinfo(&info), 0u);
  ASSERT_NE(info, nullptr);
  EXPECT_STREQ(info->getLogin(), "player");
  EXPECT_EQ(info->getUserId(), 7);
  info->release();

  IKavrel2ItemProc *items = session->getItemProc();
  bool differs = false;
  ASSERT_EQ(items->checkVersion(folder.c_str(), "game", &differs), 0u);
  EXPECT_TRUE(differs) << "local 1.0, served 2.0";

  IKavrel2Binary *bytes = nullptr;
  ASSERT_EQ(items->getKavp("game", &bytes), 0u);
  ASSERT_NE(bytes, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(bytes->getData()), bytes->getSize()), manifest);
  bytes->release();

  LauncherCallback cb;
  // The handle points at cb, so both have to outlive the action.
  KavAsyncHandle version{&cb, nullptr};
  ASSERT_EQ(items->getVersionAsync("game", nullptr, &version), 0u);
  ASSERT_TRUE(cb.waitCalls(1));
  const LauncherCallback::Call got = cb.seen()[0];
  EXPECT_EQ(got.actionId, 26);
  EXPECT_EQ(got.status, 0);
  EXPECT_TRUE(got.isSessionString);
  EXPECT_EQ(got.text, "2.0");

  // One answer still on its way when the launcher shuts down.
  KavAsyncHandle pending{&cb, nullptr};
  ASSERT_EQ(items->itemInfoAsync("sword", &pending), 0u);
  session->stopAll();
  const std::vector<LauncherCallback::Call> all = cb.seen();
  ASSERT_LE(all.size(), 2u) << "at most one report of the stopped action";
  // The same callback object served the version call, so entry 0 is that earlier result and entry
  // 1, if there is one, belongs to the stopped action.
  if (all.size() == 2)
  {
    EXPECT_NE(all[1].status, 0) << "a stopped action is not reported as success";
  }

  kav_session_settings() = kav_session_settings_defaults();
  KavHttpManager::instance()->caFiles.set({});
  std::filesystem::remove_all(folder);
}
