/*
 * Follows files from an archive, a memory buffer or a folder through ResourceMounts to the stream
 * that a lookup returns, and checks the reader of a zip's entry offsets. A mount is accepted or
 * refused by its constructor flags, mode, signature and the prompt's answer; accepted entries are
 * then found by name under the mount name. The fixture supplies a temporary folder, keys and a
 * scripted prompt. In the threaded tests a worker's question reaches the prompt only when the main
 * thread runs its delayed actions.
 */
#include "resourceTestSupport.h"

#include <launcher/resourceMounts.h>
#include <launcher/signatures.h>
#include <launcher/zipEntryOrder.h>

#include <ioSys/tarsMemStreams.h>
#include <osApiWrappers/tarsDelayedAction.h>
#include <osApiWrappers/tarsProcess.h>

#include <kav/kavFiles.h>
#include <kav/kavWatchdog.h>

#include <testing/logCapture.h>

#include <atomic>
#include <thread>

namespace
{
// A null stream becomes "<null>", so a comparison can tell a missing file from an empty one. It
// reads the whole buffer, whatever the stream's position.
std::string contents(MemGeneralLoadCB *s)
{
  if (!s)
    return "<null>";
  return std::string(reinterpret_cast<const char *>(s->getData()), size_t(s->getSize()));
}

class MountsTest : public ::testing::Test
{
protected:
  // The test thread plays the main thread.
  void SetUp() override { init_main_thread_id(); }
  // Builds an archive in the test's folder and, if asked, signs that file in place with the main
  // key. The checks are EXPECT because gtest's ASSERT macros cannot be used in a function that
  // returns a value.
  std::string zip(const std::string &name, const ZipEntries &entries, bool sign)
  {
    std::string p = dir.file(name);
    EXPECT_TRUE(write_zip(p, entries));
    if (sign)
    {
      EXPECT_EQ(sign_zip_file(p.c_str(), keys.main.privatePath.c_str()), 692);
    }
    return p;
  }
  const TestKeys &keys = test_keys();
  // Initialized from `keys`, so it has to be declared after it. It makes the main key the accepted
  // one for the length of the test.
  SignKeyScope key{keys.main.publicPem};
  TempDir dir;
  ScriptedPrompt prompt;
};

TEST_F(MountsTest, LaterMountOfANameWinsWhateverTheCase)
{
  // With these two flags an unsigned archive mounts in mode 0 without a prompt being set; tests
  // about signatures and questions pass (true, false).
  ResourceMounts mounts(false, true);
  std::set<KavPath> first, second;
  ASSERT_TRUE(mounts.mountFile("", KavPath(zip("one.zip", {{"a/b.css", "one"}, {"only1", "1"}}, false)), first, 0));
  ASSERT_TRUE(mounts.mountFile("", KavPath(zip("two.zip", {{"A/b.CSS", "two"}}, false)), second, 0));
  EXPECT_EQ(contents(mounts.openFile("A/B.CSS")), "two");
  EXPECT_EQ(contents(mounts.openFile("a/b.css")), "two");
  EXPECT_EQ(contents(mounts.openFile("ONLY1")), "1");
  EXPECT_EQ(first, (std::set<KavPath>{KavPath("a/b.css"), KavPath("only1")}));
  // The entry is spelled "A/b.CSS" in the archive, yet the reported path equals the lower-case
  // one, as paths are matched without regard to case.
  EXPECT_EQ(second, std::set<KavPath>{KavPath("a/b.css")});
  // Empty, null and unknown names are ordinary misses that return null.
  EXPECT_EQ(mounts.openFile(""), nullptr);
  EXPECT_EQ(mounts.openFile(nullptr), nullptr);
  EXPECT_EQ(mounts.openFile("missing"), nullptr);
  mounts.clear();
  EXPECT_EQ(mounts.openFile("a/b.css"), nullptr);
}

TEST_F(MountsTest, MountNamesAndStreams)
{
  ResourceMounts mounts(false, true);
  std::set<KavPath> got;
  std::vector<uint8_t> bytes = zip_bytes(dir, {{"x.txt", "hello"}, {"sub/", ""}});
  ASSERT_TRUE(mounts.mountZipBuffer("plugins/p1", bytes, got, true));
  // Reported names carry the mount name in front, and the folder entry loses its trailing slash.
  EXPECT_EQ(got, (std::set<KavPath>{KavPath("plugins/p1/x.txt"), KavPath("plugins/p1/sub")}));
  MemGeneralLoadCB *s = mounts.openFile("plugins/p1/x.txt");
  ASSERT_NE(s, nullptr);
  char buf[3];
  // Moves the position to 3, so that the next lookup can show that it rewinds the stream. Callers
  // share one stream per file, and a second open disturbs a reader that is halfway through.
  s->read(buf, 3);
  EXPECT_EQ(mounts.openPath(KavPath("PLUGINS/P1/X.TXT")), s) << "one stream, rewound";
  EXPECT_EQ(s->tell(), 0);
  EXPECT_EQ(contents(mounts.openFile("plugins/p1/sub")), "") << "folder entries are mounted empty";
}

TEST_F(MountsTest, ReservedLinkNameRefusedByEveryMount)
{
  ResourceMounts mounts(false, true);
  std::string p = zip("a.zip", {{"f", "x"}}, false);
  std::vector<uint8_t> bytes = to_bytes(read_file(p));
  std::set<KavPath> got;
  // The list type is spelled out because it cannot be deduced from a mix of string literals and
  // nullptr.
  for (const char *name : std::initializer_list<const char *>{".links", ".LINKS", ".links/sub", nullptr})
  {
    ErrorLogCapture log;
    // Even the trusted mode does not open the reserved name, and a null mount name is refused in
    // the same way.
    EXPECT_FALSE(mounts.mountFile(name, KavPath(p), got, ResourceMounts::MOUNT_TRUSTED)) << (name ? name : "null");
    EXPECT_FALSE(mounts.mountZipBuffer(name, bytes, got, false));
    EXPECT_FALSE(mounts.mountFolder(name, KavPath(dir.path)));
    EXPECT_TRUE(log.messages().empty());
  }
  EXPECT_TRUE(got.empty());
  EXPECT_FALSE(mounts.mountBuffer("", {}, false)) << "an empty buffer";
}

TEST_F(MountsTest, EntryNamesStayInsideTheMount)
{
  ResourceMounts mounts(false, true);
  std::set<KavPath> got;
  // "a/../../up.txt" climbs one level above the root once "a" is undone. "dots..name" is fine,
  // since its dots are part of a longer name and not a path step of their own.
  std::vector<uint8_t> bytes = zip_bytes(dir, {{"../script.nut", "evil"},
                                               {"/abs.txt", "evil"},
                                               {"a/../../up.txt", "evil"},
                                               {".links/scripts/a.nut.0123", "evil"},
                                               {".LINKS/x", "evil"},
                                               {"ok/file.txt", "good"},
                                               {"dots..name", "good"}});
  ASSERT_FALSE(bytes.empty());
  ErrorLogCapture log;
  ASSERT_TRUE(mounts.mountZipBuffer("", bytes, got, false));
  EXPECT_EQ(got, (std::set<KavPath>{KavPath("ok/file.txt"), KavPath("dots..name")}));
  // Five of the seven entries are skipped with a line each, while the mount as a whole succeeds.
  EXPECT_EQ(log.countFormat("Skipped %s in .zip: the name is not allowed"), 5);
  // Both the raw and the shortened spellings are looked up, so an entry that was merely cleaned up
  // and mounted anyway would be noticed.
  for (const char *evil : {"../script.nut", "script.nut", "/abs.txt", "abs.txt", "up.txt", ".links/scripts/a.nut.0123"})
    EXPECT_EQ(mounts.openFile(evil), nullptr) << evil;

  // Under a mount name the escaping names are refused as well; ".links"
  // below the mount name is an ordinary folder there, not a link.
  std::set<KavPath> under;
  ASSERT_TRUE(mounts.mountZipBuffer("plug", bytes, under, false));
  EXPECT_EQ(under, (std::set<KavPath>{KavPath("plug/ok/file.txt"), KavPath("plug/dots..name"),
                     KavPath("plug/.links/scripts/a.nut.0123"), KavPath("plug/.LINKS/x")}));
}

TEST_F(MountsTest, UnsignedArchiveQuestionsByMode)
{
  const std::string unsigned_zip = zip("plugin.zip", {{"p.txt", "plugin"}}, false);
  struct Case
  {
    const char *what;
    int mode;
    std::deque<IResourcePrompt::UnsignedAnswer> answers;
    // What the case expects: whether a question came, whether it offered Delete, whether the files
    // can be read, and whether the archive is still on disk.
    bool asked, withDelete, mounted, fileKept;
    const char *line;
  };
  // Mode 0 asks, mode 1 asks and offers Delete as well, mode 2 mounts without asking. In an answer
  // the first flag mounts and the second deletes. With no answer scripted the prompt returns a
  // default one, which counts as No.
  const Case cases[] = {
    {"mode 0, No", 0, {{false, false}}, true, false, false, true, "User chose to do not mount %s"},
    {"mode 0, Yes", 0, {{true, false}}, true, false, true, true, "User chose to mount %s"},
    {"mode 0, no prompt answer", 0, {}, true, false, false, true, "User chose to do not mount %s"},
    {"mode 1, No", 1, {{false, false}}, true, true, false, true, "User chose to do not mount %s"},
    {"mode 1, Delete", 1, {{false, true}}, true, true, false, false, "User chose to delete %s"},
    {"mode 2", 2, {}, false, false, true, true, nullptr},
  };
  for (const Case &c : cases)
  {
    // Written anew for each case because the Delete case removes the file and the mode 2 case
    // after it needs one.
    ASSERT_TRUE(write_zip(unsigned_zip, {{"p.txt", "plugin"}}));
    ResourceMounts mounts(true, false);
    ScriptedPrompt script;
    script.unsignedAnswers = c.answers;
    mounts.setPrompt(&script);
    std::set<KavPath> got;
    ErrorLogCapture log;
    EXPECT_EQ(mounts.mountFile("", KavPath(unsigned_zip), got, c.mode), c.mounted) << c.what;
    ASSERT_EQ(script.asked.size(), c.asked ? 1u : 0u) << c.what;
    if (c.asked)
    {
      const std::string &text = script.asked[0].text;
      EXPECT_EQ(script.asked[0].withDelete, c.withDelete) << c.what;
      // The warning must open the text and show the full path, while the question further down
      // names the file alone.
      EXPECT_EQ(text.find("You are going to use unsigned plugin \n" + unsigned_zip + ".\n"), 0u) << text;
      EXPECT_NE(text.find("Are you really want to use plugin.zip?"), std::string::npos) << text;
      EXPECT_EQ(text.find("choose Delete") != std::string::npos, c.withDelete) << text;
    }
    if (c.line)
    {
      // Puts the archive's path in place of "%s" and looks for the finished line, so a message
      // about another file would not pass.
      EXPECT_TRUE(log.hasText(std::string(c.line).replace(std::string(c.line).find("%s"), 2, unsigned_zip)))
        << c.what;
    }
    EXPECT_EQ(contents(mounts.openFile("p.txt")), c.mounted ? "plugin" : "<null>") << c.what;
    EXPECT_EQ(got.empty(), !c.mounted) << c.what;
    EXPECT_EQ(std::filesystem::exists(unsigned_zip), c.fileKept) << c.what;
  }
}

TEST_F(MountsTest, SignedArchiveMountsWithoutAQuestion)
{
  ResourceMounts mounts(true, false);
  mounts.setPrompt(&prompt);
  // Mode 0 would raise a question for an unsigned archive, so the empty list of questions shows
  // that the signature was accepted.
  ASSERT_TRUE(mounts.mount("", KavPath(zip("ui.zip", {{"main.html", "<html/>"}}, true)), 0));
  EXPECT_TRUE(prompt.asked.empty());
  EXPECT_EQ(contents(mounts.openFile("main.html")), "<html/>");

  // Signed with another key: unsigned as far as the check goes.
  SignKeyScope other(keys.other.publicPem);
  EXPECT_FALSE(mounts.mount("again", KavPath(dir.file("ui.zip")), 0));
  // A signature from another key leads to the same question as none at all; the empty script
  // answers No and the mount is refused.
  EXPECT_EQ(prompt.asked.size(), 1u);
  EXPECT_EQ(mounts.openFile("again/main.html"), nullptr);
}

TEST_F(MountsTest, BuffersAreCheckedNeverAsked)
{
  std::vector<uint8_t> unsigned_bytes = zip_bytes(dir, {{"s.txt", "section"}});
  std::vector<uint8_t> signed_bytes = to_bytes(read_file(zip("signed.zip", {{"s.txt", "signed"}}, true)));
  ResourceMounts mounts(true, false);
  mounts.setPrompt(&prompt);
  std::set<KavPath> got;
  // The last argument asks for the signature check. A buffer that fails it is refused outright,
  // with no question and no names reported, whereas the same bytes mount below with the check off.
  EXPECT_FALSE(mounts.mountZipBuffer("", unsigned_bytes, got, true));
  EXPECT_TRUE(got.empty());
  EXPECT_EQ(mounts.openFile("s.txt"), nullptr);
  EXPECT_TRUE(mounts.mountZipBuffer("", unsigned_bytes, got, false));
  EXPECT_EQ(contents(mounts.openFile("s.txt")), "section");
  EXPECT_TRUE(mounts.mountZipBuffer("", signed_bytes, got, true));
  EXPECT_EQ(contents(mounts.openFile("s.txt")), "signed");
  EXPECT_TRUE(prompt.asked.empty());
}

TEST_F(MountsTest, BrokenArchivesAndEntries)
{
  ResourceMounts mounts(false, true);
  ErrorLogCapture log;
  std::set<KavPath> got;
  // Mode 2 never asks, so the failures here come from the files alone.
  EXPECT_FALSE(mounts.mountFile("", KavPath(dir.file("none.zip")), got, 2));
  EXPECT_EQ(log.countFormat("File %s doesn't exist"), 1);
  std::string junk = dir.write("junk.zip", std::string(200, 'j'));
  EXPECT_FALSE(mounts.mountFile("", KavPath(junk), got, 2));
  EXPECT_EQ(log.countFormat("Couldn't open %s, error %d"), 1);
  EXPECT_FALSE(mounts.mountBuffer("", to_bytes(std::string(200, 'j')), false));
  EXPECT_EQ(log.countFormat("Couldn't open in-memory %d bytes size .zip file, error %d (%s)"), 1);

  // One entry's stored bytes damaged: that entry is skipped, the rest mounts.
  std::string p = dir.file("damaged.zip");
  // Entries are stored uncompressed, so the text can be found in the archive's bytes and altered
  // there.
  ASSERT_TRUE(write_zip(p, {{"good.txt", "fine"}, {"bad.txt", "DAMAGEME"}, {"last.txt", "end"}}, true));
  std::string bytes = read_file(p);
  size_t at = bytes.find("DAMAGEME");
  ASSERT_NE(at, std::string::npos);
  // One changed byte no longer matches the entry's stored checksum, while the zip's structure
  // stays intact.
  bytes[at] = 'X';
  // Drops the lines of the earlier failures, so the counts below belong to the damaged archive.
  log.clear();
  ASSERT_TRUE(mounts.mountBuffer("", to_bytes(bytes), false));
  EXPECT_EQ(contents(mounts.openFile("good.txt")), "fine");
  EXPECT_EQ(contents(mounts.openFile("last.txt")), "end");
  EXPECT_EQ(mounts.openFile("bad.txt"), nullptr);
  EXPECT_EQ(log.countFormat("Couldn't read %s from .zip"), 1);
  // Entries are numbered from 0, so the second one, bad.txt, is #1.
  EXPECT_TRUE(log.hasText("Couldn't retrieve information about file #1 in .zip"));
}

TEST_F(MountsTest, LinksNameTheBytes)
{
  std::string script = "return 42";
  // Held by pointer because the unused-file report is written on destruction, and the test has to
  // trigger that while a log capture is active.
  auto mounts = std::make_unique<ResourceMounts>(false, true);
  ASSERT_TRUE(mounts->mountBuffer("", zip_bytes(dir, {{"scripts/a.nut", script}, {"scripts/b.nut", "b"}}), false));
  KavPath link = mounts->linkFile(KavPath("scripts/a.nut"));
  // A link is ".links/", the path, a dot and the SHA-1 of the content in hex. The expected hash
  // comes from OpenSSL directly, not from the code under test.
  EXPECT_EQ(link.str(), ".links/scripts/a.nut." + sha1_hex(script));
  EXPECT_EQ(contents(mounts->openPath(link)), script);
  EXPECT_TRUE(mounts->linkFile(KavPath("scripts/none.nut")).empty());

  // New bytes under the same name give a new link.
  ASSERT_TRUE(mounts->mountBuffer("", zip_bytes(dir, {{"scripts/a.nut", "return 43"}}), false));
  // The link is derived from what the name currently holds, so a later mount with other content
  // changes it.
  KavPath newer = mounts->linkFile(KavPath("scripts/a.nut"));
  EXPECT_NE(newer, link);
  EXPECT_EQ(contents(mounts->openPath(newer)), "return 43");

  // Only scripts/b.nut was never read: through a link counts as read, links
  // themselves are never reported.
  ErrorLogCapture log;
  mounts.reset();
  EXPECT_EQ(log.texts("Unused file %s"), std::vector<std::string>{"Unused file scripts/b.nut"});
}

TEST_F(MountsTest, EveryFileUnusedWhenNothingWasRead)
{
  auto mounts = std::make_unique<ResourceMounts>(false, true);
  ASSERT_TRUE(mounts->mountBuffer("", zip_bytes(dir, {{"a", "1"}, {"b", "2"}}), false));
  // The capture has to exist before the reset, which writes the report.
  ErrorLogCapture log;
  mounts.reset();
  EXPECT_EQ(log.texts("Unused file %s"), (std::vector<std::string>{"Unused file a", "Unused file b"}));
}

TEST_F(MountsTest, FoldersAreAskedAboutUnlessTrusted)
{
  dir.write("skin/main.html", "page");
  dir.write("skin/css/a.css", "css");
  // Shaped like a link, to show that a folder mounted at the root cannot supply content under the
  // reserved name.
  dir.write("skin/.links/forged.nut.00", "forged");
  const KavPath folder(dir.file("skin"));
  {
    ResourceMounts mounts(true, false);
    mounts.setPrompt(&prompt);
    // One answer for each of the next two mounts: the first is refused and leaves nothing behind,
    // the second accepted.
    prompt.externalAnswers = {false, true};
    EXPECT_FALSE(mounts.mountFolder("", folder));
    ASSERT_EQ(prompt.asked.size(), 1u);
    EXPECT_EQ(prompt.asked[0].text.find("You are going to include some external files from folder\n" +
                                        folder.str() + ".\n"),
      0u);
    EXPECT_EQ(mounts.openFile("main.html"), nullptr);
    EXPECT_TRUE(mounts.mountFolder("", folder));
    EXPECT_EQ(contents(mounts.openFile("MAIN.html")), "page");
    EXPECT_EQ(contents(mounts.openFile("css/a.css")), "css");
    EXPECT_EQ(mounts.openFile(".links/forged.nut.00"), nullptr) << "a folder cannot forge a link";
  }
  ResourceMounts trusted(true, true);
  // With no answers scripted this prompt would say No, so a successful mount also shows that it
  // was not consulted.
  ScriptedPrompt none;
  trusted.setPrompt(&none);
  EXPECT_TRUE(trusted.mountFolder("dev", folder));
  EXPECT_TRUE(none.asked.empty());
  EXPECT_EQ(contents(trusted.openFile("dev/css/a.css")), "css");
  ErrorLogCapture log;
  EXPECT_FALSE(trusted.mountFolder("", KavPath(dir.file("nothing"))));
  EXPECT_EQ(log.countFormat("Couldn't mount folder %s, it doesn't exist"), 1);
}

TEST_F(MountsTest, RelativePathsResolveFromTheirOwnFolders)
{
  // A current folder that is not the executable's, so the two rules differ.
  const std::filesystem::path old_cwd = std::filesystem::current_path();
  std::filesystem::create_directories(dir.file("cwd"));
  std::filesystem::current_path(dir.file("cwd"));
  // Puts the current folder back even when an ASSERT leaves the test early. As a local it is
  // destroyed before the fixture's folder is removed, so that folder is no longer the current one
  // by then.
  struct Restore
  {
    std::filesystem::path to;
    ~Restore() { std::filesystem::current_path(to); }
  } restore{old_cwd};
  // If both folders were the same, either rule would find the files and the test would prove
  // nothing.
  ASSERT_NE(std::filesystem::current_path().string(), kav_module_folder().str());

  ResourceMounts mounts(false, true);
  std::string p = zip("rel.zip", {{"r.txt", "from exe folder"}}, false);
  // Archives from the executable's folder, folders from the current one.
  std::string from_exe = std::filesystem::relative(p, kav_module_folder().str()).string();
  ASSERT_FALSE(from_exe.empty());
  ASSERT_NE(from_exe[0], '/');
  EXPECT_TRUE(mounts.mount("", KavPath(from_exe), ResourceMounts::MOUNT_TRUSTED));
  EXPECT_EQ(contents(mounts.openFile("r.txt")), "from exe folder");

  dir.write("tree/t.txt", "from cwd");
  std::string from_cwd = std::filesystem::relative(dir.file("tree"), std::filesystem::current_path()).string();
  ASSERT_NE(from_cwd[0], '/');
  EXPECT_TRUE(mounts.mountFolder("f", KavPath(from_cwd)));
  EXPECT_EQ(contents(mounts.openFile("f/t.txt")), "from cwd");
}

// Records where and in which watchdog state the question came.
struct ThreadCheckingPrompt : ScriptedPrompt
{
  KavWatchdog *dog = nullptr;
  // The starting values are the opposite of what the test expects, so a prompt that was never
  // called fails both checks.
  std::atomic<bool> onMain{false}, dogArmed{true};
  UnsignedAnswer askUnsignedPlugin(const char *text, bool with_delete) override
  {
    onMain = is_main_thread();
    dogArmed = dog->enabledEvent.isSet();
    return ScriptedPrompt::askUnsignedPlugin(text, with_delete);
  }
};

TEST_F(MountsTest, QuestionsGoToTheMainThreadWithTheWatchdogPaused)
{
  ASSERT_TRUE(is_main_thread());
  KavWatchdog dog(30);
  // Arms the watchdog first; otherwise finding it paused during the question would show nothing.
  dog.resume();
  ThreadCheckingPrompt asker;
  asker.dog = &dog;
  asker.unsignedAnswers = {{true, false}};
  ResourceMounts mounts(true, false);
  mounts.setPrompt(&asker);
  mounts.setWatchdog(&dog);
  std::string p = zip("late.zip", {{"late.txt", "late"}}, false);
  std::atomic<bool> done{false}, result{false};
  std::thread worker([&] {
    // Mode 0 with an unsigned archive makes this mount wait for an answer from the main thread.
    // `done` is set after `result`, so the loop below does not end before the result is in.
    std::set<KavPath> got;
    result = mounts.mountFile("", KavPath(p), got, 0);
    done = true;
  });
  // The main loop: delayed actions and lookups go on while the worker waits.
  for (int i = 0; i < 5000 && !done; i++)
  {
    // Runs the queued question on this thread. The loop is bounded, so a question that never
    // arrives fails the test instead of running forever.
    perform_delayed_actions();
    // The lookup has to return while the mount is still waiting. If it blocked on that mount, this
    // thread would not get back to the delayed actions and neither side could go on.
    mounts.openFile("late.txt");
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  worker.join();
  EXPECT_TRUE(result);
  EXPECT_TRUE(asker.onMain);
  EXPECT_FALSE(asker.dogArmed);
  EXPECT_TRUE(dog.enabledEvent.isSet()) << "armed again afterwards";
  EXPECT_EQ(contents(mounts.openFile("late.txt")), "late");
}

TEST_F(MountsTest, AMountWaitingOnAStoppedMainLoopFailsWithinItsBound)
{
  ASSERT_TRUE(is_main_thread());
  ScriptedPrompt asker;
  asker.unsignedAnswers = {{true, false}};
  ResourceMounts mounts(true, false);
  mounts.setPrompt(&asker);
  // Limits the wait for the main loop to 200 ms, which keeps the test short and gives the lower
  // bound checked below.
  mounts.setMainLoopWait(200);
  std::string p = zip("late.zip", {{"late.txt", "late"}}, false);
  ErrorLogCapture log;
  // Starts as true, so only a mount that really returned false can pass.
  std::atomic<bool> result{true};
  const auto start = std::chrono::steady_clock::now();
  // No main loop runs the delayed actions while the worker waits.
  std::thread worker([&] {
    std::set<KavPath> got;
    result = mounts.mountFile("", KavPath(p), got, 0);
  });
  worker.join();
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_FALSE(result);
  EXPECT_GE(waited, std::chrono::milliseconds(200));
  EXPECT_LT(waited, std::chrono::seconds(20)) << "bounded, whatever the machine's load";
  EXPECT_EQ(mounts.openFile("late.txt"), nullptr);
  EXPECT_TRUE(log.has("The main loop did not take up a mount question within %d ms; the mount is refused"));
  // A main loop that comes back later drops the question unasked.
  perform_delayed_actions();
  // The script still holds a Yes. Had the late question been asked, it would have been recorded
  // here and the file could have been mounted after its refusal.
  EXPECT_TRUE(asker.asked.empty());
  EXPECT_EQ(mounts.openFile("late.txt"), nullptr);
}

TEST_F(MountsTest, MountsOnAnotherThreadBesideLookups)
{
  ResourceMounts mounts(false, true);
  ASSERT_TRUE(mounts.mountBuffer("", zip_bytes(dir, {{"core.css", "core"}}), false));
  std::vector<uint8_t> plugin = zip_bytes(dir, {{"p/a", "a"}, {"p/b", "b"}, {"p/c", "c"}});
  std::atomic<bool> stop{false};
  std::thread mounter([&] {
    // Mounting the same names 200 times keeps replacing entries while the main thread looks them
    // up.
    for (int i = 0; i < 200; i++)
      mounts.mountBuffer("", plugin, false);
    stop = true;
  });
  // Failures are counted and checked once after the join, which keeps the racing loop free of
  // gtest output.
  int bad = 0;
  while (!stop)
  {
    if (contents(mounts.openFile("core.css")) != "core")
      bad++;
    // Null is allowed until the first mount lands. Once returned, the stream has to stay readable
    // even if a newer mount of the same name arrives before the next line.
    MemGeneralLoadCB *b = mounts.openFile("p/b");
    if (b && contents(b) != "b")
      bad++;
  }
  mounter.join();
  EXPECT_EQ(bad, 0);
  EXPECT_EQ(contents(mounts.openFile("p/c")), "c");
}
} // namespace

namespace
{
// Reads n bytes, at most 4, as a little-endian number, starting from the highest: bytes 01 02 give
// 0x0201, or 513. The uint8_t cast keeps bytes above 127 from turning negative. The caller makes
// sure that the range lies inside the string.
uint32_t le(const std::string &b, size_t at, int n)
{
  uint32_t v = 0;
  for (int i = n - 1; i >= 0; i--)
    v = v << 8 | uint8_t(b[at + size_t(i)]);
  return v;
}

// The archive's central directory records in the opposite order, so the
// first entry of the directory is the last one in the file.
bool reverse_directory(std::string &bytes)
{
  // Searches from the back for the end-of-central-directory signature, since that record closes
  // the archive. Without it the bytes stay untouched and the result is false.
  const size_t end = bytes.rfind(std::string("PK\5\6", 4));
  if (end == std::string::npos)
    return false;
  // In the end record the total entry count is at offset 10 and the directory's file offset at 16.
  const size_t count = le(bytes, end + 10, 2), at = le(bytes, end + 16, 4);
  std::vector<std::string> records;
  for (size_t p = at, i = 0; i < count; i++)
  {
    // A directory record is 46 fixed bytes followed by name, extra field and comment, whose
    // lengths are at offsets 28, 30 and 32.
    const size_t n = 46 + le(bytes, p + 28, 2) + le(bytes, p + 30, 2) + le(bytes, p + 32, 2);
    records.push_back(bytes.substr(p, n));
    p += n;
  }
  std::string reversed;
  for (auto r = records.rbegin(); r != records.rend(); ++r)
    reversed += *r;
  // The reordered records take up exactly the same bytes, so the end record and the local headers
  // that the records point to stay valid.
  bytes.replace(at, reversed.size(), reversed);
  return true;
}

// Files big enough that the mount gives the archive's bytes back on the way.
ZipEntries large_entries()
{
  ZipEntries entries;
  for (int i = 0; i < 6; i++)
  {
    std::string text;
    // The multiplication wraps in 32 bits and gives numbers that hardly repeat, so the archive
    // stays large when deflated too. Mixing in i makes the six texts differ, and a mount that
    // swapped two files would be caught.
    for (uint32_t k = 0; text.size() < 700000; k++)
      text += std::to_string(k * 2654435761u ^ uint32_t(i)) + ",";
    entries.push_back({"big" + std::to_string(i) + ".txt", text});
  }
  return entries;
}
} // namespace

TEST_F(MountsTest, ArchiveFilesMountWholeWhateverOrderTheirEntriesLieIn)
{
  const ZipEntries entries = large_entries();
  // Covers all four pairs of stored or deflated data with forward or reversed directory. In a
  // reversed directory the first record names the last data in the file, so reading in directory
  // order runs backwards through the bytes.
  for (bool stored : {false, true})
    for (bool reversed : {false, true})
    {
      SCOPED_TRACE(std::string(stored ? "stored" : "deflated") + (reversed ? ", directory reversed" : ""));
      const std::string p = dir.file("large.zip");
      ASSERT_TRUE(write_zip(p, entries, stored));
      std::string bytes = read_file(p);
      if (reversed)
      {
        ASSERT_TRUE(reverse_directory(bytes));
      }
      dir.write("large.zip", bytes);
      // Signing comes last because the signature has to match the final bytes, reordered directory
      // included.
      ASSERT_EQ(sign_zip_file(p.c_str(), keys.main.privatePath.c_str()), 692);
      ResourceMounts mounts(true, false);
      // No prompt is set and mode 0 does not accept unsigned archives by itself, so the mount also
      // depends on a valid signature.
      ASSERT_TRUE(mounts.mount("", KavPath(p), 0));
      for (const auto &[name, text] : entries)
        EXPECT_TRUE(contents(mounts.openFile(name.c_str())) == text) << name; // not printed: 700 KB each
    }
}

TEST(ZipEntryOffsets, ReadsTheDirectoryOrRefusesWhatItDoesNotFollow)
{
  TempDir dir;
  const std::string good = read_file([&] {
    std::string p = dir.file("a.zip");
    // The check sits in a lambda that returns the path, so it has to be EXPECT and not ASSERT.
    EXPECT_TRUE(write_zip(p, {{"one", "1111"}, {"two", "22"}, {"three", "333333"}}));
    return p;
  }());
  const auto *data = reinterpret_cast<const uint8_t *>(good.data());
  const size_t end = good.rfind(std::string("PK\5\6", 4));
  ZipEntryOffsets out;
  ASSERT_TRUE(zip_entry_offsets(data, good.size(), end, out));
  ASSERT_EQ(out.localHeaders.size(), 3u);
  // The archive begins with its first entry, and the others follow in order up to the directory.
  EXPECT_EQ(out.localHeaders[0], 0u);
  EXPECT_LT(out.localHeaders[1], out.localHeaders[2]);
  EXPECT_LT(out.localHeaders[2], out.directory);
  EXPECT_EQ(out.directory, le(good, end + 16, 4));

  // Each damage alone: the end record, its ZIP64 marks, the directory's
  // place, a record's signature and a local header's, a truncated buffer.
  const size_t directory = out.directory;
  // The 0xFF fields are the marks that send a reader to ZIP64 records. The patch at end + 12
  // shrinks the directory's size to 1, and the one at directory + 42 sets the first entry's offset
  // to 0x100000, or 1048576, far past this small file. Patches containing NUL bytes need an
  // explicit length. The offsets are taken here, before the calls below reuse `out`.
  const std::vector<std::pair<size_t, std::string>> damages = {
    {end, "X"}, {end + 10, "\xFF\xFF"}, {end + 16, "\xFF\xFF\xFF\xFF"}, {end + 12, std::string("\x01\x00", 2)},
    {directory, "X"}, {size_t(out.localHeaders[1]), "X"}, {directory + 42, std::string("\x00\x00\x10\x00", 4)}};
  for (const auto &[at, patch] : damages)
  {
    // Each patch goes into a fresh copy, so every refusal is due to one damage alone.
    std::string bad = good;
    bad.replace(at, patch.size(), patch);
    EXPECT_FALSE(zip_entry_offsets(reinterpret_cast<const uint8_t *>(bad.data()), bad.size(), end, out)) << at;
  }
  // The end record has 22 fixed bytes, so a buffer of end + 21 cuts off its last one.
  EXPECT_FALSE(zip_entry_offsets(data, end + 21, end, out));
  // Here the given end position is the buffer's size, where no record can start.
  EXPECT_FALSE(zip_entry_offsets(data, good.size(), good.size(), out));
  EXPECT_FALSE(zip_entry_offsets(nullptr, 0, 0, out));
}
