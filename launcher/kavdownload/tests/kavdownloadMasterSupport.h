#pragma once
// "launcher.kavdownload" tests that need the manifest master: the web-API
// HTTPS stand-in behind the launcher's session, the run-time keys, and the
// project "alpha"'s manifest path in the test's game folder.
#include "kavdownloadTestSupport.h"
#include "../../projects/tests/manifestTestSupport.h"

#include <string>

class KavdownloadMasterTest : public KavdownloadTest, protected ManifestMaster
{
protected:
  void SetUp() override
  {
    KavdownloadTest::SetUp();
    startMaster();
    manifestPath = game + "/alpha.kavp";
  }
  void TearDown() override
  {
    // The projects' actions end before the session they may still use.
    release_downloader_projects();
    stopMaster();
    KavdownloadTest::TearDown();
  }
  // A signed manifest of that version with one file.
  void install(const std::string &version)
  {
    KavpTestManifest m;
    m.version = version;
    m.files = {{"a.bin", "alpha"}};
    write_file(manifestPath, signedBytes(m.tree()));
  }
  std::string manifestPath;
};
