// Zip sections of the stored manifest: who hears about them (events on the
// bus, script functions through the queue), which signatures let them be
// mounted, and a stop while the update waits for the change list.
#include "manifestTestSupport.h"

#include <launcher/signatures.h>

namespace
{
const char *const sectionEventName = "sectionEvent";
}

// applyZipSections looks for handlers before it looks for the stored manifest, so the two refusals
// are met in turn: first with no handler at all, then with a handler but no file to read.
TEST_F(ManifestTest, ApplyingSectionsNeedsAHandlerAndAStoredManifest)
{
  DownloaderProject *p = project();
  EXPECT_FALSE(p->applyZipSections()) << "no handler";
  p->addZipSectionHandler("ui", "apply_ui", fn("mounted"), false);
  EXPECT_FALSE(p->applyZipSections()) << "no manifest";
  KavParserVal tree = manifest().tree();
  tree["ui"] = zip({{"a.html", "a"}});
  write_file(manifestPath, signedBytes(tree));
  // True says that the sections were gone through, not that one was mounted. The outcome travels
  // separately in the queued script call, so the log is read after settle.
  EXPECT_TRUE(p->applyZipSections());
  ASSERT_TRUE(settle(p));
  EXPECT_EQ(log(), "mtrue;");
}

TEST_F(ManifestTest, SectionsReachTheirEventsAtOnceAndTheirFunctionsThroughTheQueue)
{
  KavParserVal tree = manifest().tree();
  tree["ui"] = zip({{"a.html", "a"}, {"sub/b.css", "b"}});
  tree["told"] = zip({{"x.txt", "x"}});
  write_file(manifestPath, signedBytes(tree));
  DownloaderProject *p = project();
  // The script returns a string, and addZipSectionHandler turns a string target into a bus event.
  // The function targets from fn() are posted as script callbacks instead.
  Sqglue::Object event = run((std::string("return \"") + sectionEventName + "\"").c_str());
  p->addZipSectionHandler("ui", "first_ui", fn("done"), false);
  // The later handler of a section replaces the earlier one.
  p->addZipSectionHandler("ui", "queued_ui", fn("mounted"), false);
  p->addZipSectionHandler("told", "told_mount", event, false);
  // The manifest has no section "gone", yet its handler is still told: mounted stays false and the
  // set of names stays empty, which gives "evfalse[];". The expected log puts it before "told"
  // although it is registered later.
  p->addZipSectionHandler("gone", "gone_mount", event, false);

  ASSERT_TRUE(p->applyZipSections());
  // On the main thread the events went out at once (no delayed action).
  sqeventbus::process_events(v);
  EXPECT_EQ(log(), "evfalse[];evtrue[told_mount/x.txt,];");
  // The function's result waits in the script queue until this point, which is why "mtrue;" is
  // missing from the comparison before it.
  drain();
  EXPECT_EQ(log(), "evfalse[];evtrue[told_mount/x.txt,];mtrue;");
  EXPECT_NE(get_resource_mounts().openFile("queued_ui/sub/b.css"), nullptr);
  EXPECT_EQ(get_resource_mounts().openFile("first_ui/a.html"), nullptr);
}

// handleZipSections demands a section signature when the handler asks for one or the manifest did
// not verify (h.check || !verified). With an unsigned manifest and check false the demand is still
// true, so the signed section mounts and the plain one is refused.
TEST_F(ManifestTest, UnsignedManifestsMountOnlySectionsSignedThemselves)
{
  const std::string plain = zip({{"p.txt", "plain"}});
  std::string signedZip;
  {
    // Signing works on a file by its path, so the archive is written out, signed there and read
    // back as the bytes to embed in the manifest.
    std::string path = dir.path + "/signed.zip";
    ASSERT_TRUE(write_zip(path, {{"s.txt", "signed"}}));
    ASSERT_GT(sign_zip_file(path.c_str(), keys().main.privatePath.c_str()), 0);
    signedZip = read_file(path);
  }
  enum Signer
  {
    NONE,
    MAIN,
    OTHER
  };
  struct Case
  {
    const char *what;
    Signer manifestSigner;
    bool zipSigned;
    bool check;
    bool mounted;
  } cases[] = {
    {"signed manifest, plain section", MAIN, false, false, true},
    {"signed manifest, plain section checked", MAIN, false, true, false},
    {"signed manifest, signed section checked", MAIN, true, true, true},
    {"unsigned manifest, plain section", NONE, false, false, false},
    {"unsigned manifest, signed section", NONE, true, false, true},
    {"manifest of another key, plain section", OTHER, false, false, false},
  };
  int n = 0;
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.what);
    KavParserVal tree = manifest().tree();
    tree["ui"] = c.zipSigned ? signedZip : plain;
    write_file(manifestPath, c.manifestSigner == NONE   ? KavpTestManifest::encode(tree)
                             : c.manifestSigner == MAIN ? signedBytes(tree)
                                                        : signedWith(tree, keys().other));
    DownloaderProject *p = project();
    // A mount name of its own for each case keeps a file mounted by an earlier case from
    // satisfying openFile in a later one.
    const std::string mount = "signing_" + std::to_string(n++);
    p->addZipSectionHandler("ui", mount, fn("mounted"), c.check);
    ErrorLogCapture capture;
    // The call returns true for refused sections too; the refusal shows up in the callback's
    // argument and in the missing file.
    ASSERT_TRUE(p->applyZipSections());
    drain();
    EXPECT_EQ(log(), c.mounted ? "mtrue;" : "mfalse;");
    const std::string file = mount + (c.zipSigned ? "/s.txt" : "/p.txt");
    EXPECT_EQ(get_resource_mounts().openFile(file.c_str()) != nullptr, c.mounted);
    release_downloader_projects();
    // The log is compared as a whole, so it has to be empty again before the next case.
    run("::log = \"\"");
  }
}

// The stop falls between storing the new manifest and the answer of the comparison. The sections
// are still mounted and reported, while no patching is logged.
TEST_F(ManifestTest, AStopWhileTheChangeListIsAwaitedMountsButNeitherPatchesNorEnds)
{
  KavParserVal tree = manifest().tree();
  tree["kavp"]["respatch"] = std::string("IMAGE");
  tree["ui"] = zip({{"stop.html", "s"}});
  tree["told"] = zip({{"late.txt", "l"}});
  const std::string bytes = signedBytes(tree);
  serve(bytes);
  // The old content differs from the served bytes, so the equality at the end proves that the
  // update replaced the file.
  write_file(manifestPath, "previous");
  DownloaderProject *p = project();
  p->addZipSectionHandler("ui", "stop_ui", fn("mounted"), false);
  p->addZipSectionHandler("told", "stop_told", Sqglue::Object(run("return \"sectionEvent\"")), false);
  ErrorLogCapture capture;
  // The comparison never answers.
  update(p);
  // Waiting for the comparison to be counted pins the stop to that moment; an earlier stop could
  // come before the manifest is stored.
  ASSERT_TRUE(pumpUntil([&] { return sdk(p).compares.load() == 1; }));
  EXPECT_TRUE(p->stopDownload());
  EXPECT_FALSE(p->isAsyncActionRunning());
  ASSERT_TRUE(settle(p));
  // The event came from the update's thread: through a delayed action.
  EXPECT_EQ(log(), "s7;mtrue;evtrue[stop_told/late.txt,];");
  EXPECT_EQ(capture.count("Patching res"), 0);
  EXPECT_EQ(read_file(manifestPath), bytes) << "stored before the comparison";
}

// The script VM closes after the projects' shutdown (at the end and at a
// reload): no handler outlives it holding its functions.
TEST_F(ManifestTest, ShutdownFreesTheSectionHandlers)
{
  KavParserVal tree = manifest().tree();
  tree["ui"] = zip({{"a.html", "a"}});
  // A missing manifest would make applyZipSections return false as well. With one stored, the
  // false after shutdown can be put down to the handlers being gone.
  write_file(manifestPath, signedBytes(tree));
  DownloaderProject *p = project();
  p->addZipSectionHandler("ui", "freed_ui", fn("mounted"), false);
  p->shutdown();
  EXPECT_FALSE(p->applyZipSections()) << "a handler outlived the shutdown";
}
