// Starting programs and bundles with real argument vectors, and what the
// desktop's opener is allowed to see.
#include <launcher/appPlatform.h>

#include <kav/kavSync.h>
#include <osApiWrappers/tarsShellExec.h>
#include <testing/envScope.h>
#include <testing/logCapture.h>
#include <testing/testDir.h>
#include <testing/waitUntil.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace
{
using Lines = std::vector<std::string>;

// The lines of a file that another process writes once, whole.
Lines wait_for_lines(const std::string &path)
{
  const uint32_t start = kav_monotonic_ms();
  // The difference of unsigned times stays right when the counter wraps, and the ten-second limit
  // keeps a child that never writes from hanging the test.
  while (!path_exists(path) && kav_monotonic_ms() - start < 10000)
    kav_sleep_ms(5);
  Lines lines;
  std::istringstream in(read_file(path));
  for (std::string line; std::getline(in, line);)
    lines.push_back(line);
  return lines;
}

// Only lines that begin with the prefix count, and the rest is taken as it is, so an empty
// argument comes back as an empty string and is not lost.
Lines args_of(const Lines &lines)
{
  Lines args;
  for (const std::string &l : lines)
    if (l.rfind("arg ", 0) == 0)
      args.push_back(l.substr(4));
  return args;
}

// The first line with the key and a blank wins. A missing line gives "(none)", which differs from
// a key written with an empty value.
std::string value_of(const Lines &lines, const std::string &key)
{
  for (const std::string &l : lines)
    if (l.rfind(key + " ", 0) == 0)
      return l.substr(key.size() + 1);
  return "(none)";
}

// The member order matters: the path is built from the folder and the variable from the path. The
// started program inherits the variable and so knows where to write.
struct Echo
{
  TempDir dir;
  std::string out = dir.file("echo.txt");
  EnvScope env{"KELVARN_ECHO_OUT", out.c_str()};
};
} // namespace

// Only single quotes group, and they may sit inside a word: "a'b c'd" is the one piece "ab cd".
// Blanks alone make no piece, yet '' makes an empty one. An unterminated quote runs to the end of
// the text, and double quotes are ordinary characters.
TEST(LaunchArguments, SplitKeepsSingleQuotedPiecesAndDropsEmptyOnes)
{
  struct Case
  {
    const char *text;
    Lines pieces;
  } cases[] = {
    {"-a 'x y' b", {"-a", "x y", "b"}},
    {"  a   b  ", {"a", "b"}},
    {"", {}},
    {nullptr, {}},
    {"''", {""}},
    {"a'b c'd", {"ab cd"}},
    {"-login:x 'unterminated rest", {"-login:x", "unterminated rest"}},
    {"\"double quotes\" stay", {"\"double", "quotes\"", "stay"}},
  };
  for (const Case &c : cases)
    EXPECT_EQ(split_launch_arguments(c.text), c.pieces) << (c.text ? c.text : "(null)");
}

TEST(LauncherShellExecute, ExecutableGetsItsPathAsArgv0AndTheSplitText)
{
  struct Case
  {
    const char *text;
    Lines args;
  } cases[] = {
    {"-a 'x y' b", {"-a", "x y", "b"}},
    {"one   two ", {"one", "two"}},
    {"", {}},
  };
  for (const Case &c : cases)
  {
    // Each case has its own folder, so the wait cannot be satisfied by the output of the case
    // before.
    Echo echo;
    ErrorLogCapture log;
    ASSERT_TRUE(launcher_shell_execute(KELVARN_PLATFORM_ECHO, c.text, false, false));
    EXPECT_EQ(args_of(wait_for_lines(echo.out)), c.args) << c.text;
    EXPECT_EQ(log.countFormat("Running binary %s %s"), 1);
    EXPECT_EQ(log.countFormat("Forked child process with pid %d"), 1);
  }
}

TEST(LauncherShellExecute, LoginAndPasswordArgumentsReachTheChildButNotTheLog)
{
  for (bool as_bundle : {false, true})
  {
    Echo echo;
    std::string program = KELVARN_PLATFORM_ECHO;
    if (as_bundle)
    {
      // The smallest bundle that can start: a folder with one program in Contents/MacOS and no
      // Info.plist.
      program = echo.dir.file("B.app");
      std::filesystem::create_directories(program + "/Contents/MacOS");
      std::filesystem::copy_file(KELVARN_PLATFORM_ECHO, program + "/Contents/MacOS/KelvarnDL");
    }
    ErrorLogCapture log;
    // The option names differ in case and two blanks separate them, to show that hiding ignores
    // case and leaves the rest of the text alone.
    ASSERT_TRUE(launcher_shell_execute(program.c_str(), "-a -login:x=secret  -PASSWORD:t=hunter2", as_bundle, true));
    // The child must get the real values; only the logged copy of the text is masked.
    EXPECT_EQ(args_of(wait_for_lines(echo.out)), (Lines{"-a", "-login:x=secret", "-PASSWORD:t=hunter2"}));
    EXPECT_EQ(log.count("secret"), 0);
    EXPECT_EQ(log.count("hunter2"), 0);
    EXPECT_EQ(log.count("-a -login:x=<hidden>  -PASSWORD:t=<hidden>"), 2) << "Shell execute and Running lines";
  }
}

TEST(LauncherShellExecute, AProgramThatCannotStartAnswersFalseInTheParent)
{
  TempDir dir;
  const std::string not_executable = dir.file("plain.txt");
  write_file(not_executable, "no program");
  // Three ways for a start to fail: no such file, a file without the right to execute, and a
  // folder.
  for (const std::string &path : {dir.file("missing"), not_executable, dir.path})
  {
    ErrorLogCapture log;
    EXPECT_FALSE(launcher_shell_execute(path.c_str(), "x", false, false)) << path;
    EXPECT_EQ(log.countFormat("Couldn't run %s, error %d", LOGLEVEL_ERR), 1) << path;
    // The line with the pid belongs to a successful start only, so a failed one must not write it.
    EXPECT_EQ(log.countFormat("Forked child process with pid %d"), 0);
  }
}

TEST(LauncherShellExecute, BundleStartsItsExecutableWithArgumentsSplitAtBlanks)
{
  Echo echo;
  const std::string bundle = echo.dir.file("Other.app");
  fs::create_directories(bundle + "/Contents/MacOS");
  fs::copy_file(KELVARN_PLATFORM_ECHO, bundle + "/Contents/MacOS/KelvarnDL");
  for (bool new_instance : {true, false})
  {
    // Without this the second round would find the first round's file and read it before its own
    // child had written.
    fs::remove(echo.out);
    ErrorLogCapture log;
    // Quotes are plain characters for a bundle, as its workspace start had them.
    EXPECT_TRUE(launcher_shell_execute(bundle.c_str(), " -a  'x y' ", true, new_instance));
    const Lines lines = wait_for_lines(echo.out);
    EXPECT_EQ(args_of(lines), (Lines{"-a", "'x", "y'"}));
    // The child works this out from where its own executable lies, so it also proves that the copy
    // inside the bundle was the one run.
    EXPECT_EQ(value_of(lines, "bundle"), bundle);
    EXPECT_EQ(value_of(lines, "ca"), bundle + "/Contents/Resources/ca-bundle.crt");
    // The text is logged with its blanks untouched: two follow the bundle's path, one from the
    // format and one that opens the text.
    EXPECT_EQ(log.texts("Running %sbundle %s %s"),
      Lines{std::string("Running ") + (new_instance ? "new instance of " : "") + "bundle " + bundle + "  -a  'x y' "});
    EXPECT_EQ(log.texts("Application %s %s executed"), Lines{"Application " + bundle + " successfuly executed"});
  }
}

TEST(LauncherShellExecute, ABundleWithoutItsProgramIsReportedOnlyInTheLog)
{
  TempDir dir;
  ErrorLogCapture log;
  // For a bundle the answer is true even when nothing could be started, so callers cannot learn of
  // the failure from it. The folder here is empty.
  EXPECT_TRUE(launcher_shell_execute(dir.path.c_str(), "a", true, true));
  EXPECT_EQ(log.texts("Application %s %s executed"), Lines{"Application " + dir.path + " not executed"});
}

// A bundle starts its own program: the executable its Info.plist names,
// else the one program in Contents/MacOS.
TEST(LauncherShellExecute, ABundleStartsTheProgramItsInfoPlistNamesElseItsOnlyOne)
{
  struct Case
  {
    const char *plist;                  // null: none
    std::vector<std::string> programs;  // in Contents/MacOS
    const char *started;                // null: none
  } cases[] = {
    {"<plist><dict><key>CFBundleExecutable</key>\n  <string>Game</string></dict></plist>", {"Game", "Helper"}, "Game"},
    {nullptr, {"Other"}, "Other"},
    {"<plist><dict><key>CFBundleName</key><string>X</string></dict></plist>", {"Only"}, "Only"},
    // A name that is not a file of Contents/MacOS does not lead elsewhere.
    {"<plist><dict><key>CFBundleExecutable</key><string>../../x</string></dict></plist>", {"A", "B"}, nullptr},
    {nullptr, {"A", "B"}, nullptr},
  };
  for (const Case &c : cases)
  {
    // A fresh folder per case keeps the programs of one case from being counted in the next, where
    // the number of them decides.
    Echo echo;
    const std::string bundle = echo.dir.file("G.app");
    fs::create_directories(bundle + "/Contents/MacOS");
    for (const std::string &p : c.programs)
      fs::copy_file(KELVARN_PLATFORM_ECHO, bundle + "/Contents/MacOS/" + p);
    if (c.plist)
      write_file(bundle + "/Contents/Info.plist", c.plist);
    ErrorLogCapture log;
    // True is expected in every case, also in the two where no program can be chosen; those differ
    // only in the log.
    EXPECT_TRUE(launcher_shell_execute(bundle.c_str(), "-x", true, true));
    if (c.started)
    {
      const Lines lines = wait_for_lines(echo.out);
      EXPECT_EQ(args_of(lines), Lines{"-x"}) << c.started;
      // The program reports the file it really runs from, which tells Game from Helper although
      // both are copies of the same program.
      EXPECT_EQ(fs::path(value_of(lines, "program")).filename(), c.started);
    }
    else
      EXPECT_EQ(log.texts("Application %s %s executed"), Lines{"Application " + bundle + " not executed"});
  }
}

// Both folder names must match: "/opt/Contents/other" is not taken for a bundle, and the
// executable's own folder is the answer. No .app ending is needed. A bundle at the root gives "/",
// not an empty path.
TEST(BundlePath, FolderAboveContentsMacOSOrTheExecutablesOwnFolder)
{
  struct Case
  {
    const char *exe, *bundle;
  } cases[] = {
    {"/opt/Kelvarn.app/Contents/MacOS/KelvarnDL", "/opt/Kelvarn.app"},
    {"/opt/plain/Contents/MacOS/tool", "/opt/plain"},
    {"/opt/build/launcher/tests_binary", "/opt/build/launcher"},
    {"/opt/Contents/other/KelvarnDL", "/opt/Contents/other"},
    {"/Contents/MacOS/KelvarnDL", "/"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(bundle_path_of_executable(c.exe).str(), c.bundle) << c.exe;
}

TEST(BundlePath, ResourcePathsLieInContentsResourcesWithDotsResolved)
{
  KavPath bundle, resource;
  mac_get_bundle_path(bundle);
  ASSERT_TRUE(bundle.isAbsolute());
  EXPECT_EQ(get_bundle_resource_path(resource, "ca-bundle.crt").str(), bundle.str() + "/Contents/Resources/ca-bundle.crt");
  // The resource path still holds the result of the call above, so this compares the two ways to
  // the same file.
  EXPECT_EQ(mac_get_ca_bundle_path().str(), resource.str());
  // The game's bundle is named relative to the resources on purpose.
  EXPECT_EQ(get_bundle_resource_path(resource, "../Game.app").str(), bundle.str() + "/Contents/Game.app");
  // An empty name gives the folder itself, without a slash at the end.
  EXPECT_EQ(get_bundle_resource_path(resource, "").str(), bundle.str() + "/Contents/Resources");
}

// The desktop's opener is a program of the test's on PATH that writes what it got.
TEST(MacOpenUrl, OnlyWebAddressesAndExistingFoldersReachTheOpenerAsOneArgument)
{
  Echo echo;
  const std::string folder = echo.dir.file("a folder");
  fs::create_directories(folder);
  const std::string bin = echo.dir.file("bin");
  fs::create_directories(bin);
  fs::copy_file(KELVARN_PLATFORM_ECHO, bin + "/xdg-open");
  // PATH holds nothing but the test's folder, so the desktop's real opener cannot be found and
  // started.
  EnvScope path("PATH", bin.c_str());
  struct Case
  {
    // A std::string with its length, because one address contains a null byte, at which a C string
    // would end and look like a plain web address.
    std::string url;
    Lines opened; // empty: refused
  } cases[] = {
    {"https://example.test/a b?c=1;x", {"https://example.test/a b?c=1;x"}},
    {"HTTP://example.test/", {"HTTP://example.test/"}},
    {folder, {fs::canonical(folder).string()}},
    {"javascript:x", {}},
    {"file:///etc", {}},
    {"/etc/passwd", {}},
    {echo.dir.file("missing"), {}},
    {"", {}},
    {std::string("https://example.test/\0x", 22), {}},
  };
  for (const Case &c : cases)
  {
    fs::remove(echo.out);
    ErrorLogCapture log;
    // Blanks, "?" and ";" in an address must arrive within one argument, so the text may not be
    // split or go through a shell. A folder arrives as its canonical path.
    mac_open_url(c.url.data(), c.url.size());
    if (c.opened.empty())
    {
      // A refusal writes exactly one line to the log.
      EXPECT_EQ(log.got.size(), 1u) << c.url;
      // An opener would have been started within the call: once every one
      // started has ended, its output would be there.
      EXPECT_TRUE(wait_until([] { return reap_spawned_processes() == 0; })) << c.url;
      EXPECT_FALSE(path_exists(echo.out)) << c.url;
    }
    else
      EXPECT_EQ(args_of(wait_for_lines(echo.out)), c.opened) << c.url;
  }
}
