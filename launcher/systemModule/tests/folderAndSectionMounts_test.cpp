// mountDir under the "devmount" option, and the zip-section natives over a
// real game-folder project whose stored manifest carries sections.
#include "systemModuleTestSupport.h"
#include "../../../client_sdk/downloader/testkit/kavpWriter.h"

#include <launcher/launcherState.h>
#include <launcher/resourceMounts.h>
#include <launcher/signKey.h>
#include <launcher/signatures.h>

namespace
{
// Calls mountDir through a script, with the folder placed under "outside" rather than in the game
// folder, so that the devmount option decides and not the location.
class FolderMountTest : public SystemModuleTest
{
protected:
  void SetUp() override
  {
    SystemModuleTest::SetUp();
    // The option sits in state shared by the whole process, so each test puts back what it found.
    savedDevmount = launcher_state().devmount;
    devFolder = dir + "/outside/dev";
    std::filesystem::create_directories(devFolder);
    write_file(devFolder + "/page.html", "<p>dev</p>");
  }
  void TearDown() override
  {
    launcher_state().devmount = savedDevmount;
    SystemModuleTest::TearDown();
  }
  std::string mountDir(const std::string &name, const std::string &folder)
  {
    // The texts are pasted into a script literal unescaped, so they must hold no quote or
    // backslash.
    return sys("return sys.mountDir(\"" + name + "\", \"" + folder + "\")");
  }

  bool savedDevmount = false;
  std::string devFolder;
};

TEST_F(FolderMountTest, WithoutDevmountNothingIsMounted)
{
  launcher_state().devmount = false;
  ErrorLogCapture log;
  EXPECT_EQ(mountDir("dev", devFolder), "false");
  EXPECT_TRUE(hasLine(log, "Mounting folder " + devFolder + " prohibited"));
  // The refusal must also leave no mount behind: a false answer alone would not show that.
  EXPECT_EQ(get_resource_mounts().openFile("dev/page.html"), nullptr);
}

TEST_F(FolderMountTest, WithDevmountAnExistingFolderIsMounted)
{
  launcher_state().devmount = true;
  struct Case
  {
    // The three refused cases come first and the good one last, which leaves the mount that the
    // openFile check below relies on.
    std::string name, folder, expected;
  } cases[] = {
    {"", devFolder, "false"},
    {"dev", "", "false"},
    {"dev", dir + "/outside/missing", "false"},
    {"dev", devFolder, "true"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(mountDir(c.name, c.folder), c.expected) << c.name << " " << c.folder;
  // The capture starts after the loop, so the line found can only come from the one call below.
  ErrorLogCapture log;
  EXPECT_EQ(mountDir("", devFolder), "false");
  EXPECT_TRUE(hasLine(log, "mountDir lost"));
  MemGeneralLoadCB *page = get_resource_mounts().openFile("dev/page.html");
  EXPECT_NE(page, nullptr);
}

class ZipSectionNativesTest : public SystemModuleTest
{
protected:
  void SetUp() override
  {
    // Called for its effect: the shared key pair is made before the base fixture moves TMPDIR into
    // this test's folder.
    test_key_pair();
    SystemModuleTest::SetUp();
    set_sign_public_key(test_key_pair().main.publicPem);
    game = dir + "/game";
    manifestPath = game + "/game.kavp";
    // The cases store the manifest themselves.
    std::filesystem::remove(manifestPath);
    // Made ahead of the natives, which use the same name and folder, so that its manifest path can
    // be set first.
    DownloaderProject *p = get_downloader_project("game", game.c_str());
    ASSERT_NE(p, nullptr);
    // The cast is unchecked and relies on the fixture supplying RecordingSdkProject objects.
    static_cast<RecordingSdkProject *>(p->getSdkProject())->kavpPath = manifestPath;
    // Each callback appends its answer, so "mtrue;" shows both the result and that there was
    // exactly one call.
    sys("::log <- \"\"\n::mounted <- function(ok) { ::log += \"m\" + ok + \";\" }");
  }
  void TearDown() override
  {
    SystemModuleTest::TearDown();
    set_sign_public_key("");
  }

  // A manifest signed with the configured key whose section "ui" is a
  // plain (unsigned) zip.
  void storeManifest()
  {
    const std::string zip_path = dir + "/section.zip";
    ASSERT_TRUE(write_zip(zip_path, {{"a.html", "alpha"}}));
    KavpTestManifest m;
    m.files = {{"b.txt", "bravo"}};
    m.sections["ui"] = read_file(zip_path);
    // The signature covers the manifest's bytes as they are without the "sign" section. That
    // section is added afterwards and the bytes are produced again; adding it earlier would change
    // what is signed.
    const std::string plain = m.bytes();
    std::vector<uint8_t> signature;
    ASSERT_TRUE(sign_kavp_bytes(std::vector<uint8_t>(plain.begin(), plain.end()),
      test_key_pair().main.privatePath.c_str(), signature));
    m.sections["sign"] = std::string(signature.begin(), signature.end());
    write_file(manifestPath, m.bytes());
  }
  std::string handler(const std::string &folder, const std::string &name, const std::string &section,
    const std::string &mount, bool check)
  {
    // The native returns nothing, so the trailing "return 1" shows that the script ran to its end.
    return sys("sys.kavpSectionZipHandler(\"" + folder + "\", \"" + name + "\", \"" + section + "\", \"" + mount +
               "\", ::mounted, " + (check ? "true" : "false") + ")\nreturn 1");
  }
  std::string handle(const std::string &folder, const std::string &name)
  {
    return sys("return sys.kavpHandleZipSection(\"" + folder + "\", \"" + name + "\")");
  }
  void drain()
  {
    // Callbacks wait in the queue until it is processed, so the log is only worth reading after
    // this.
    while (script_cb_queue.process())
    {
    }
  }

  std::string game, manifestPath;
};

TEST_F(ZipSectionNativesTest, EmptyTextsRegisterNothingAndHandleNothing)
{
  storeManifest();
  struct Case
  {
    std::string folder, name, section, mount;
  } cases[] = {
    {"", "game", "ui", "m"},
    {game, "", "ui", "m"},
    {game, "game", "", "m"},
    {game, "game", "ui", ""},
  };
  for (const Case &c : cases)
    EXPECT_EQ(handler(c.folder, c.name, c.section, c.mount, false), "1");
  // A valid manifest is in place, so false here can only mean that none of the four calls left a
  // handler.
  EXPECT_EQ(handle(game, "game"), "false") << "no handler was registered";
  EXPECT_EQ(handle("", "game"), "false");
  EXPECT_EQ(handle(game, ""), "false");
}

TEST_F(ZipSectionNativesTest, HandlingNeedsAHandlerAndTheStoredManifest)
{
  EXPECT_EQ(handle(game, "game"), "false") << "no handler";
  EXPECT_EQ(handler(game, "game", "ui", "sect_ui", false), "1");
  // The failed attempt must not use up the handler: the later call succeeds without registering it
  // again.
  EXPECT_EQ(handle(game, "game"), "false") << "no manifest";
  storeManifest();
  EXPECT_EQ(handle(game, "game"), "true");
  drain();
  EXPECT_EQ(global("log"), "mtrue;");
  EXPECT_NE(get_resource_mounts().openFile("sect_ui/a.html"), nullptr);
}

TEST_F(ZipSectionNativesTest, TheCheckFlagReachesTheHandler)
{
  storeManifest();
  // Checked, the unsigned section is refused even in a signed manifest.
  EXPECT_EQ(handler(game, "game", "ui", "checked_ui", true), "1");
  // True only says that the sections were handled. The refusal of this one arrives through the
  // callback, as "mfalse;".
  EXPECT_EQ(handle(game, "game"), "true");
  drain();
  EXPECT_EQ(global("log"), "mfalse;");
  EXPECT_EQ(get_resource_mounts().openFile("checked_ui/a.html"), nullptr);
}
} // namespace
