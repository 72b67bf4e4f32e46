// The named folders: the data folders made under HOME at init, overrides and
// added locations with their {name} prefixes, the program's and the working
// folder.
#include <ioSys/tarsDataBlock.h>
#include <util/tarsFolders.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace fs = std::filesystem;

// Takes one process-wide folder table from before folders_init to after it, so the order of the
// steps matters: the same overrides block has no effect at first and works later.
TEST(Folders, InitCreatesTheDataFoldersUnderHome)
{
  EXPECT_STREQ(folders_get_location("gamedatadir", "default"), "default");
  std::string home = (fs::temp_directory_path() / "kelvarn_folders_XXXXXX").string();
  ASSERT_NE(mkdtemp(home.data()), nullptr);
  const char *old = getenv("HOME");
  // Copied because setenv may invalidate the pointer from getenv; old itself serves only to tell
  // whether HOME was set.
  std::string saved = old ? old : "";
  // folders_init builds its tree under HOME, so the test points it at a fresh directory that can
  // be deleted at the end.
  setenv("HOME", home.c_str(), 1);

  DataBlock overrides;
  const std::string text = "cache:t=\"{GameDataDir}/cache\"\nlogs:t=\"{tempdir}/logs\"\nsize:i=3\n";
  ASSERT_TRUE(overrides.loadText(text.c_str(), int(text.size())));
  folders_load_overrides(overrides); // before folders_init: ignored
  EXPECT_EQ(folders_get_location("cache", nullptr), nullptr);

  folders_init("Launcher");
  EXPECT_EQ(std::string(folders_get_location("gamedatadir", "")), home + "/My Games/Launcher");
  EXPECT_EQ(std::string(folders_get_location("downloads", "")), home + "/My Games/Launcher/downloads");
  EXPECT_TRUE(fs::is_directory(home + "/My Games/Launcher/downloads"));

  folders_add_location("x", "{tempdir}/x", false);
  EXPECT_STREQ(folders_get_location("x", nullptr), "/tmp/x");
  folders_add_location("x", "{GameDataDir}/other", false); // first path stays
  EXPECT_STREQ(folders_get_location("x", nullptr), "/tmp/x");
  folders_load_overrides(overrides); // string params only, folders created
  EXPECT_EQ(std::string(folders_get_location("cache", "")), home + "/My Games/Launcher/cache");
  EXPECT_TRUE(fs::is_directory(home + "/My Games/Launcher/cache"));
  EXPECT_STREQ(folders_get_location("logs", nullptr), "/tmp/logs");
  EXPECT_EQ(folders_get_location("size", nullptr), nullptr);
  folders_add_location("plain", "no braces", true);
  // The result is an empty string and not the null default: the location is registered, but its
  // path could not be built. An unknown {name} ends the same way.
  EXPECT_STREQ(folders_get_location("plain", nullptr), "");
  folders_add_location("unknown", "{nothing}/a", false);
  EXPECT_STREQ(folders_get_location("unknown", nullptr), "");
  folders_remove_location("x");
  EXPECT_EQ(folders_get_location("x", nullptr), nullptr);

  std::string exe = folders_get_exe_dir().str();
  ASSERT_FALSE(exe.empty());
  EXPECT_EQ(exe.back(), '/');
  // On Linux /proc/self/exe links to the running program, so its file name must exist in the
  // reported folder.
  EXPECT_TRUE(fs::exists(exe + fs::read_symlink("/proc/self/exe").filename().string()));
  EXPECT_EQ(std::string(folders_get_game_dir().str()), fs::current_path().string());

  // A HOME that was not set before has to be removed again, as an empty value is not the same
  // thing.
  if (old)
    setenv("HOME", saved.c_str(), 1);
  else
    unsetenv("HOME");
  fs::remove_all(home);
}
