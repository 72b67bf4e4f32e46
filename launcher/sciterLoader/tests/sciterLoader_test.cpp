/*
 * Checks which copy of the UI library the loader opens, that the opened library works, and how the
 * process ends when loading fails. The fixture builds an empty application bundle in a temporary
 * folder, and tests place library copies in it. Binding keeps its table in process-wide state and
 * loaded libraries stay loaded, so the binding tests run in child processes, where the exit code
 * and the stderr text carry the result back.
 */
#include <ui/sciterLoader.h>

#include <debug/tarsLog.h>
#include <testing/envScope.h>

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace fs = std::filesystem;

namespace
{
class LoaderTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    // The process id and the test name keep parallel runs apart; the removal below clears what an
    // earlier process with the same id may have left.
    root_ = fs::temp_directory_path() / ("kelvarn_loader_" + std::to_string(getpid()) + "_" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    exe_folder_ = root_ / "Game.app" / "Contents" / "MacOS";
    fs::create_directories(exe_folder_);
  }
  void TearDown() override { fs::remove_all(root_); }

  // Copies a library to a path relative to the executable folder and returns the path with ".."
  // and links resolved, so that it can be compared with the path of the opened file.
  fs::path place(const fs::path &relative, const fs::path &source = KELVARN_UI_LIBRARY)
  {
    const fs::path target = fs::weakly_canonical(exe_folder_ / relative);
    fs::create_directories(target.parent_path());
    fs::copy_file(source, target, fs::copy_options::overwrite_existing);
    return target;
  }

  fs::path root_, exe_folder_;
};

// The kernel lists mapped files by path here, so a loaded library shows up in the text.
bool maps_mention(const std::string &what)
{
  std::ifstream maps("/proc/self/maps");
  std::stringstream all;
  all << maps.rdbuf();
  return all.str().find(what) != std::string::npos;
}

// Error-level log lines go to stderr too, so a death test sees them.
void echo_log_to_stderr()
{
  // Prints the format itself without filling it in, which is why the expected patterns contain a
  // literal %s.
  set_debug_log_interceptor([](int level, const char *format, const SafeArg *, int, const char *, int) -> int {
    if (level == LOGLEVEL_ERR)
      fprintf(stderr, "logged: %s", format);
    return 0;
  });
}

// Asks the dynamic linker which file the address was loaded from; an unknown address gives an
// empty text.
std::string library_of(const void *address)
{
  Dl_info info{};
  return dladdr(address, &info) && info.dli_fname ? info.dli_fname : "";
}

// Binds from `folder`, checks the opened file and that the table works;
// answers what went wrong, or nothing.
std::string bind_and_use(const std::string &folder, const fs::path &expected)
{
  const SciterApiTable *table = bind_sciter_library(folder);
  if (!table)
    return "no table";
  // A function pointer from the table reveals which copy was opened. The loader's path may contain
  // "..", so it is resolved before the comparison.
  const fs::path opened = fs::weakly_canonical(library_of(reinterpret_cast<const void *>(table->SciterCreateWindow)));
  if (opened != expected)
    return "opened " + opened.string();
  EnvScope headless("KELVARN_HEADLESS", "1");
  const SciterRect frame{0, 0, 100, 100};
  HWINDOW w = table->SciterCreateWindow(SW_TITLEBAR, &frame, nullptr, nullptr, nullptr);
  const std::string html = "<body><p id='x'>hi</p></body>";
  if (!table->SciterLoadHtml(w, reinterpret_cast<const uint8_t *>(html.data()), uint32_t(html.size()), nullptr))
    return "page not loaded";
  HELEMENT root = nullptr;
  table->SciterGetRootElement(w, &root);
  int found = 0;
  // The callback is a plain function pointer and can't capture, so the counter travels through the
  // void pointer. The comma expression adds one and then returns false.
  table->SciterSelectElements(root, "#x", [](HELEMENT, void *p) { return ++*static_cast<int *>(p), false; }, &found);
  if (found != 1)
    return "selection found " + std::to_string(found);
  if (!get_ui_platform_api())
    return "no platform table";
  get_ui_platform_api()->destroyWindow(w);
  // Later calls return the kept table and open nothing more.
  if (get_sciter_api(nullptr) != table)
    return "a second table";
  return "";
}
} // namespace

TEST_F(LoaderTest, FindsTheLibraryBesideTheExecutableOrInTheBundle)
{
  // The first three cases place one copy in each searched folder. The last two place two copies
  // and fix the order: the executable's folder comes before Frameworks, and Frameworks before the
  // folder that holds the bundle.
  struct Case
  {
    std::vector<const char *> copies; // where copies of the library are placed
    const char *expected;             // the one that is opened
  } cases[] = {
    {{"sciter-osx-64.dylib"}, "sciter-osx-64.dylib"},
    {{"../Frameworks/sciter-osx-64.dylib"}, "../Frameworks/sciter-osx-64.dylib"},
    {{"../../../sciter-osx-64.dylib"}, "../../../sciter-osx-64.dylib"},
    {{"../Frameworks/sciter-osx-64.dylib", "sciter-osx-64.dylib"}, "sciter-osx-64.dylib"},
    {{"../../../sciter-osx-64.dylib", "../Frameworks/sciter-osx-64.dylib"}, "../Frameworks/sciter-osx-64.dylib"},
  };
  int n = 0;
  for (const Case &c : cases)
  {
    // A fresh folder per case, so each opens its own copy.
    exe_folder_ = root_ / ("case" + std::to_string(n++)) / "Game.app" / "Contents" / "MacOS";
    fs::create_directories(exe_folder_);
    fs::path expected;
    for (const char *where : c.copies)
    {
      const fs::path placed = place(where);
      if (std::string(where) == c.expected)
        expected = placed;
    }
    // Each case binds in a fresh process: once a library of that name is
    // loaded, the plain-name lookup finds it first.
    EXPECT_EXIT(
      {
        const std::string problem = bind_and_use(exe_folder_.string(), expected);
        fprintf(stderr, "%s", problem.c_str());
        exit(problem.empty() ? 0 : 2);
      },
      ::testing::ExitedWithCode(0), "")
      << c.expected;
  }
}

TEST_F(LoaderTest, MissingLibraryEndsWithExitCodeOneAndALogLine)
{
  // The first half of the pattern is the finished message on stderr, the second the log line. They
  // must come in this order, as the loader writes to stderr before it logs.
  EXPECT_EXIT(
    {
      echo_log_to_stderr();
      bind_sciter_library(exe_folder_.string());
    },
    ::testing::ExitedWithCode(1),
    "\\[/var/devtools/sciter.sdk.4.4.3.19/include/sciter-x-api\\] Unable to load library: .*"
    "logged: \\[%s\\] Unable to load library: %s");
  // The process's own executable folder has no library either.
  EXPECT_EXIT(get_sciter_api(nullptr), ::testing::ExitedWithCode(1), "Unable to load library");
}

TEST_F(LoaderTest, LibraryWithoutTheEntryEndsWithExitCodeOne)
{
  // A plain library without the entry (zlib is on every build machine).
  fs::path other;
  // Takes the last candidate that exists; resolving links gives the real file to copy.
  for (const char *candidate : {"/lib/x86_64-linux-gnu/libz.so.1", "/usr/lib/x86_64-linux-gnu/libz.so.1"})
    if (fs::exists(candidate))
      other = fs::canonical(candidate);
  if (other.empty())
    GTEST_SKIP() << "no zlib to stand in";
  // Under the searched name the copy opens normally, so the failure comes from the symbol look-up
  // and not from loading.
  place("sciter-osx-64.dylib", other);
  EXPECT_EXIT(
    {
      echo_log_to_stderr();
      bind_sciter_library(exe_folder_.string());
    },
    ::testing::ExitedWithCode(1), "\\] Unable to get symbol: .*SciterAPI.*logged: \\[%s\\] Unable to get symbol: %s");
}

TEST_F(LoaderTest, AnInjectedTableIsReturnedAndNothingIsOpened)
{
  // The injected pointer is kept for the rest of the process, so the child confines it and the
  // table is static. The second call passes null and must return the kept table without a search,
  // which the memory map confirms.
  EXPECT_EXIT(
    {
      static SciterApiTable fake{};
      fake.version = 77;
      const bool ok = get_sciter_api(&fake) == &fake && get_sciter_api(nullptr) == &fake &&
                      get_sciter_api(nullptr)->version == 77 && get_ui_platform_api() == nullptr &&
                      !maps_mention("sciter-osx-64");
      exit(ok ? 0 : 2);
    },
    ::testing::ExitedWithCode(0), "");
}

TEST_F(LoaderTest, ExecutableFolderIsTheRealFolderOfTheProgram)
{
  // The system's link to the running program gives the expected folder independently of argv and
  // the working directory.
  EXPECT_EQ(fs::path(sciter_executable_folder()), fs::canonical("/proc/self/exe").parent_path());
}
