// The Steam start against the stand-in libraries: the post-init call made
// once whichever of the window and the initialisation comes first, never
// after a failed one, and the shutdown call once.
#include "scriptHostTestSupport.h"

#include <kav/kavThread.h>
#include <testing/threadWakeups.h>
#include <testing/waitUntil.h>

#include <dlfcn.h>

namespace
{
class SteamStartTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    init_main_thread_id();
    library = scripthost::steam_library_path().str();
    std::filesystem::create_directories(std::filesystem::path(library).parent_path());
  }
  void TearDown() override
  {
    scripthost::script_thread_pool().stopAll(5000);
    scripthost::shutdown_steam_api();
    if (handle)
      dlclose(handle);
    std::filesystem::remove(library);
  }

  // The stand-in placed where the launcher looks, its counts reset.
  void place(const char *stand_in)
  {
    std::filesystem::copy_file(stand_in, library, std::filesystem::copy_options::overwrite_existing);
    handle = dlopen(library.c_str(), RTLD_NOW);
    ASSERT_NE(handle, nullptr) << dlerror();
    count = reinterpret_cast<int (*)(int)>(dlsym(handle, "fake_steam_count"));
    ASSERT_NE(count, nullptr);
    count(-1);
  }
  // Waits (bounded) until a debug line holds `part`.
  static bool waitForLine(const ErrorLogCapture &log, const char *part)
  {
    for (int i = 0; i < 500; i++)
    {
      if (log.count(LOGLEVEL_DEBUG, part) > 0)
        return true;
      kav_sleep_ms(10);
    }
    return false;
  }
  // The initialisation's worker has ended: nothing more comes from it.
  static bool initThreadEnded()
  {
    return wait_until([] { return thread_voluntary_switches("Steam API initialization") == -1; });
  }
  bool waitForCount(int which, int value)
  {
    for (int i = 0; i < 500 && count(which) != value; i++)
      kav_sleep_ms(10);
    return count(which) == value;
  }

  SteamEnvCleared cleared;
  EnvScope steamId{"SteamAppId", "480"};
  std::string library;
  void *handle = nullptr;
  int (*count)(int) = nullptr;
};

TEST_F(SteamStartTest, WithoutSteamOrWithoutTheLibraryNothingStarts)
{
  ErrorLogCapture log;
  {
    SteamEnvCleared none;
    EXPECT_FALSE(scripthost::start_steam_api());
  }
  EXPECT_EQ(log.count(LOGLEVEL_DEBUG, "Not using Steam API because isn't running under Steam"), 1);
  std::filesystem::remove(library);
  EXPECT_FALSE(scripthost::start_steam_api());
  EXPECT_EQ(log.count(LOGLEVEL_DEBUG, library + " not found, Steam API inaccessible"), 1);
  scripthost::steam_post_init();
  scripthost::shutdown_steam_api();
}

TEST_F(SteamStartTest, TheWindowBeforeTheInitialisationGetsTheCallFromTheWorker)
{
  for (const char *stand_in : {KELVARN_FAKE_STEAM_UTILS, KELVARN_FAKE_STEAM_CLIENT})
  {
    place(stand_in);
    EnvScope slow("FAKE_STEAM_INIT_DELAY_MS", "150");
    ErrorLogCapture log;
    ASSERT_TRUE(scripthost::start_steam_api());
    scripthost::steam_post_init();
    EXPECT_EQ(count(2), 0);
    ASSERT_TRUE(waitForLine(log, "Steam API initialized")) << stand_in;
    EXPECT_TRUE(waitForCount(2, 1)) << stand_in;
    ASSERT_TRUE(initThreadEnded()) << stand_in;
    EXPECT_EQ(count(2), 1) << stand_in;
    EXPECT_EQ(count(3), 1) << stand_in;
    EXPECT_EQ(count(4), 1) << stand_in;
    scripthost::shutdown_steam_api();
    scripthost::shutdown_steam_api();
    EXPECT_EQ(count(1), 1) << stand_in;
    dlclose(handle);
    handle = nullptr;
  }
}

TEST_F(SteamStartTest, TheInitialisationBeforeTheWindowGetsTheCallAtOnce)
{
  // A window notice of an earlier run whose Steam never started ends with
  // that run's shutdown: it must not count for this start.
  scripthost::steam_post_init();
  scripthost::shutdown_steam_api();
  place(KELVARN_FAKE_STEAM_UTILS);
  ErrorLogCapture log;
  ASSERT_TRUE(scripthost::start_steam_api());
  ASSERT_TRUE(waitForLine(log, "Steam API initialized"));
  ASSERT_TRUE(initThreadEnded());
  EXPECT_EQ(count(2), 0);
  scripthost::steam_post_init();
  EXPECT_EQ(count(2), 1);
  EXPECT_EQ(count(3), 1);
  scripthost::shutdown_steam_api();
  EXPECT_EQ(count(1), 1);
}

TEST_F(SteamStartTest, AFailedInitialisationNeverMakesTheCall)
{
  place(KELVARN_FAKE_STEAM_UTILS);
  EnvScope fails("FAKE_STEAM_INIT_FAILS", "1");
  ErrorLogCapture log;
  ASSERT_TRUE(scripthost::start_steam_api());
  scripthost::steam_post_init();
  ASSERT_TRUE(waitForLine(log, "SteamAPI_Init() returned false"));
  ASSERT_TRUE(initThreadEnded());
  scripthost::steam_post_init();
  scripthost::shutdown_steam_api();
  EXPECT_EQ(count(0), 1);
  EXPECT_EQ(count(2), 0);
  EXPECT_EQ(count(1), 0);
}
} // namespace
