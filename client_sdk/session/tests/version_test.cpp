// The version and manifest operations against the loopback web-API server:
// local manifests written with the bencode writer, master answers scripted
// per path.
#include <testing/logCapture.h>
#include "../kavSessionVersion.h"
#include "actionFixture.h"

#include <kav/kavBencode.h>
#include <kav/kavEncoding.h>
#include <kav/kavFiles.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace
{
constexpr const char *versionPath = "/kavitem/get_version.php";
constexpr const char *kavpPath = "/kavitem/get_kavp.php";
constexpr const char *newerPath = "/kavitem/get_version_kavp.php";

// Creates missing parent folders first. The stream is a temporary, so the file is closed and
// complete when the statement ends and can be read at once; binary mode keeps the bytes as given.
void write_bytes(const std::filesystem::path &file, const std::string &bytes)
{
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << bytes;
}

// A bencoded manifest; an empty version leaves the key out.
std::string manifest_bytes(const std::string &version)
{
  KavBencoder writer;
  writer.value()["kavp"]["project"] = "game";
  if (!version.empty())
    writer.value()["kavp"]["version"] = version;
  std::string out;
  // A failed encoding marks the test as failed but still returns, because ASSERT cannot be used in
  // a function that returns a value.
  EXPECT_TRUE(writer.toBencode(out));
  return out;
}

// Copies by size and not up to a terminator, so zero bytes inside the data survive. The binary
// stays owned by the caller.
std::string binary_text(IKavrel2Binary *b) { return std::string(reinterpret_cast<const char *>(b->getData()), b->getSize()); }
} // namespace

class VersionOps : public ActionTest
{
protected:
  void SetUp() override
  {
    ActionTest::SetUp();
    // mkdtemp writes the final name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char name[] = "/tmp/kav_version_XXXXXX";
    ASSERT_NE(::mkdtemp(name), nullptr);
    root = name;
    // The project folder lies one level below the temporary root. A name such as "../x" therefore
    // leads to a place that the test can fill and that TearDown removes.
    folder = (root / "folder").string();
    std::filesystem::create_directories(folder);
  }
  void TearDown() override
  {
    std::filesystem::remove_all(root);
    ActionTest::TearDown();
  }

  void writeManifest(const std::string &project, const std::string &version)
  {
    write_bytes(std::filesystem::path(folder) / (project + ".kavp"), manifest_bytes(version));
  }
  // The master's first answer pointing at a file served by the fixture.
  void serveFile(const std::string &masterPath, const std::string &content)
  {
    server.script("/files/game.kavp", content);
    // The answer has two lines, the MD5 of the content in hex and then the URL of the file. The
    // sum is computed from the same bytes that are served, so the download matches it.
    server.script(masterPath, kav_md5_hex(content.data(), content.size()) + "\nhttps://" + server.host(3) +
                                  "/files/game.kavp");
  }
  size_t requestsTo(const std::string &path)
  {
    size_t n = 0;
    for (const WebApiRequest &r : server.requests())
      n += r.path == path;
    return n;
  }

  std::filesystem::path root;
  std::string folder;
};

TEST_F(VersionOps, LocalManifestVersionAndPath)
{
  struct Case
  {
    const char *what;
    std::string bytes;
    std::string version;
  };
  // Here the version sits at the top level and not inside "kavp", and it must not be picked up
  // from there.
  KavBencoder noKavp;
  noKavp.value()["version"] = "1.0";
  std::string noKavpBytes;
  ASSERT_TRUE(noKavp.toBencode(noKavpBytes));
  KavBencoder intVersion;
  // An integer 7 must read as no version, not as the text "7".
  intVersion.value()["kavp"]["version"] = 7;
  std::string intBytes;
  ASSERT_TRUE(intVersion.toBencode(intBytes));
  const Case cases[] = {
      {"a version", manifest_bytes("1.2.3"), "1.2.3"},
      {"no version key", manifest_bytes(""), ""},
      {"no kavp dictionary", noKavpBytes, ""},
      {"a version that is no text", intBytes, ""},
      {"not bencode", "{\"kavp\":1}", ""},
      {"an empty file", "", ""},
  };
  for (const Case &c : cases)
  {
    write_bytes(root / "m.kavp", c.bytes);
    EXPECT_EQ(kav_read_kavp_version(KavPath((root / "m.kavp").string())), c.version) << c.what;
  }
  // A missing file gives the same empty text as a manifest without a version, so a caller of this
  // function cannot tell the two apart.
  EXPECT_EQ(kav_read_kavp_version(KavPath((root / "missing.kavp").string())), "");

  KavPath path;
  // A project name may contain subfolders; the name is appended to the folder and gets the .kavp
  // ending.
  ASSERT_TRUE(kav_session_manifest_path(folder.c_str(), "sub/game", path));
  EXPECT_EQ(path.str(), folder + "/sub/game.kavp");
  // The third name goes down one level and up two, so it ends above the folder although it does
  // not begin with "..".
  for (const char *bad : {"../x", "/etc/x", "a/../../x"})
    EXPECT_FALSE(kav_session_manifest_path(folder.c_str(), bad, path)) << bad;
}

TEST_F(VersionOps, ProjectNamesOutsideTheFolderAreRefusedBeforeAnything)
{
  SessionPtr s = makeTrusted();
  // Manifests where each name would lead: reading one would succeed.
  write_bytes(root / "x.kavp", manifest_bytes("9"));
  // This one lies inside the folder and serves the permitted name at the end of the test.
  write_bytes(std::filesystem::path(folder) / "sub" / "game.kavp", manifest_bytes("5"));
  // The master would answer too, so a call that let a bad name through would show up as a request
  // or as another code than 2.
  server.script(versionPath, "1");
  serveFile(newerPath, "d8:manifestde");
  RecordingCallback cb;
  for (const char *bad : {"../x", "/etc/x", "a/../../x"})
  {
    bool differs = false;
    IKavrel2Binary *bin = nullptr;
    KavAsyncHandle handle{&cb, nullptr};
    EXPECT_EQ(s->checkVersion(folder.c_str(), bad, &differs), 2u) << bad;
    EXPECT_EQ(s->checkVersionAsync(folder.c_str(), bad, &handle), 2u) << bad;
    EXPECT_EQ(s->getKavpVersion(folder.c_str(), bad, &bin), 2u) << bad;
    EXPECT_EQ(s->getKavpVersionAsync(folder.c_str(), bad, &handle), 2u) << bad;
    EXPECT_EQ(s->checkNewerKavp(folder.c_str(), bad, nullptr, &bin), 2u) << bad;
    EXPECT_EQ(s->checkNewerKavpAsync(folder.c_str(), bad, nullptr, &handle), 2u) << bad;
    // The form without a handle must refuse the name as well, before it begins to wait for an
    // answer.
    EXPECT_EQ(s->checkNewerKavpAsync(folder.c_str(), bad, nullptr, nullptr), 2u) << bad;
    EXPECT_EQ(bin, nullptr);
    // No action was attached to the handle, so there is nothing to wait for or to release after a
    // refusal.
    EXPECT_EQ(handle.action, nullptr);
  }
  EXPECT_TRUE(server.requests().empty());
  EXPECT_TRUE(cb.records().empty());

  IKavrel2Binary *bin = nullptr;
  // The same session accepts a nested name, which shows that the refusals above came from the
  // names and not from the setup.
  ASSERT_EQ(s->getKavpVersion(folder.c_str(), "sub/game", &bin), 0u);
  EXPECT_EQ(binary_text(bin), "5");
  bin->release();
}

TEST_F(VersionOps, RequiredArguments)
{
  SessionPtr s = makeTrusted();
  // With a manifest in place, a 2 below is due to the arguments; a missing file would give 7.
  writeManifest("game", "1");
  bool differs = false;
  IKavrel2Binary *bin = nullptr;
  IKavrel2String *text = nullptr;
  RecordingCallback cb;
  KavAsyncHandle handle{&cb, nullptr};
  const char *f = folder.c_str();
  EXPECT_EQ(s->checkVersion(nullptr, "game", &differs), 2u);
  EXPECT_EQ(s->checkVersion("", "game", &differs), 2u);
  EXPECT_EQ(s->checkVersion(f, "", &differs), 2u);
  EXPECT_EQ(s->checkVersion(f, "game", nullptr), 2u);
  // An empty tag is refused only in this form with an explicit tag. The short form has no tag
  // argument and sends an empty one itself.
  EXPECT_EQ(s->checkVersion(f, "game", "", &differs), 2u) << "the long form needs a tag";
  EXPECT_EQ(s->checkVersionAsync(f, "game", nullptr), 2u);
  EXPECT_EQ(s->checkVersionAsync(f, "", &handle), 2u);
  EXPECT_EQ(s->getKavpAsync("", &handle), 2u);
  EXPECT_EQ(s->getVersionAsync(nullptr, "t", &handle), 2u);
  EXPECT_EQ(handle.action, nullptr);
  EXPECT_EQ(s->getKavpVersion(f, "game", nullptr), 2u);
  EXPECT_EQ(s->getKavp(nullptr, &bin), 2u);
  // getKavp follows the same rule: its form with a tag refuses an empty one.
  EXPECT_EQ(s->getKavp("game", "", &bin), 2u);
  EXPECT_EQ(s->getKavpAsync("game", nullptr), 2u);
  EXPECT_EQ(s->checkNewerKavp(f, nullptr, nullptr, &bin), 2u);
  EXPECT_EQ(s->checkNewerKavp(f, "game", nullptr, nullptr), 2u);
  // The empty project is the fault here, since getVersion accepts a null tag.
  EXPECT_EQ(s->getVersion("", nullptr, &text), 2u);
  EXPECT_EQ(s->getVersionAsync("game", nullptr, nullptr), 2u);
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(VersionOps, CheckVersionComparesWithTheLocalManifest)
{
  SessionPtr s = makeTrusted();
  bool differs = true;
  // The local file is looked for first, so without one the call ends with 7 and the master is not
  // asked.
  EXPECT_EQ(s->checkVersion(folder.c_str(), "game", &differs), 7u) << "no local manifest";
  EXPECT_TRUE(server.requests().empty());

  struct Case
  {
    const char *what;
    std::string local; // file content
    bool differs;
  };
  KavBencoder noKavp;
  noKavp.value()["version"] = "2.0";
  std::string noKavpBytes;
  ASSERT_TRUE(noKavp.toBencode(noKavpBytes));
  // Only equal text counts as the same version. A manifest from which no version can be read is
  // not an error here; it counts as different from the master's "2.0".
  const Case cases[] = {
      {"same version", manifest_bytes("2.0"), false},
      {"other version", manifest_bytes("1.9"), true},
      {"no version key", manifest_bytes(""), true},
      {"no kavp dictionary", noKavpBytes, true},
  };
  server.script(versionPath, "2.0");
  for (const Case &c : cases)
  {
    write_bytes(std::filesystem::path(folder) / "game.kavp", c.local);
    // Set to the opposite of the expected value, so the check passes only if the call really wrote
    // its answer.
    differs = !c.differs;
    ASSERT_EQ(s->checkVersion(folder.c_str(), "game", &differs), 0u) << c.what;
    EXPECT_EQ(differs, c.differs) << c.what;

    // A new callback and handle for each case keep waitCalls(1) and records()[0] tied to this
    // call.
    RecordingCallback cb;
    KavAsyncHandle handle{&cb, nullptr};
    ASSERT_EQ(s->checkVersionAsync(folder.c_str(), "game", "beta", &handle), 0u) << c.what;
    ASSERT_TRUE(cb.waitCalls(1));
    ASSERT_TRUE(wait_done(handle)) << "ended before the next call of its kind";
    EXPECT_EQ(cb.records()[0].status, 0) << c.what;
    // The asynchronous form has no bool to fill: a result that is not null means the versions
    // differ, and null means they are equal. Status is 0 in both cases.
    EXPECT_EQ(cb.records()[0].result != nullptr, c.differs) << c.what;
    EXPECT_EQ(cb.records()[0].actionId, 8);
  }
  const std::vector<WebApiRequest> seen = server.requests();
  // Four cases with one synchronous and one asynchronous call each. The earlier call without a
  // manifest sent nothing.
  ASSERT_EQ(seen.size(), 8u);
  const std::map<std::string, std::string> shortForm{{"proj", "game"}, {"tag", ""}};
  const std::map<std::string, std::string> longForm{{"proj", "game"}, {"tag", "beta"}};
  EXPECT_EQ(seen[0].fields, shortForm) << "the empty tag is sent";
  EXPECT_EQ(seen[1].fields, longForm);
  EXPECT_EQ(seen[0].method, "GET");

  // A refusal word from the master becomes a code of its own, 8, and is not compared as if it were
  // a version.
  server.script(versionPath, "FORBIDDEN");
  EXPECT_EQ(s->checkVersion(folder.c_str(), "game", &differs), 8u);
}

TEST_F(VersionOps, GetVersionAnswers)
{
  SessionPtr s = makeTrusted();
  // The longest text that is accepted as a version; one byte more is refused below.
  const std::string longest(32, 'v');
  struct Case
  {
    const char *what;
    std::string body;
    uint32_t code;
    const char *text;  // null: no result
    size_t hostsAsked; // of the master and its fallback address
  };
  // A version is 1 to 32 bytes from 0x20 to 0x7F. Anything outside that, such as a tab, 0x80 or an
  // empty body, is not an answer, so the next host is asked, and when that one sends the same the
  // call ends with 0xFFFF. A known word settles the call at the first host: "ERROR: broken" would
  // pass as text by its length and bytes but is taken as the word ERROR, and DONE succeeds without
  // a result.
  const Case cases[] = {
      {"32 printable bytes", longest, 0, longest.c_str(), 1},
      {"space and 0x7F", std::string("1 2\x7f"), 0, "1 2\x7f", 1},
      {"33 bytes", std::string(33, 'v'), 0xFFFF, nullptr, 2},
      {"a tab", "1.0\t", 0xFFFF, nullptr, 2},
      {"a byte 0x80", "1.\x80", 0xFFFF, nullptr, 2},
      {"an empty body", "", 0xFFFF, nullptr, 2},
      {"ERROR word", "ERROR: broken", 0xFFFF, nullptr, 1},
      {"DONE word", "DONE", 0, nullptr, 1},
      {"NOITEM word", "NOITEM", 5, nullptr, 1},
  };
  for (const Case &c : cases)
  {
    // Clears the recorded requests, so that the host count below belongs to this case alone; the
    // answer has to be scripted again afterwards.
    server.reset();
    server.script(versionPath, c.body);
    IKavrel2String *text = nullptr;
    EXPECT_EQ(s->getVersion("game", nullptr, &text), c.code) << c.what;
    EXPECT_EQ(text != nullptr, c.text != nullptr) << c.what;
    if (text && c.text)
    {
      EXPECT_EQ(std::string(text->getText()), c.text) << c.what;
    }
    // The text is null in the cases without a result, and release is called for those too.
    KavSessionString::release(text);
    const std::vector<WebApiRequest> seen = server.requests();
    ASSERT_EQ(seen.size(), c.hostsAsked) << c.what;
    EXPECT_EQ(seen[0].host, server.address(3));
    if (c.hostsAsked == 2)
    {
      EXPECT_EQ(seen[1].host, server.address(5)) << c.what << ": the fallback address comes next";
    }
  }

  // With a single host a refused text ends the call.
  ASSERT_EQ(s->setIntOption(18, 0), 0u);
  server.reset();
  server.script(versionPath, std::string(33, 'v'));
  IKavrel2String *text = nullptr;
  // The empty tag is accepted here, unlike in the long form of checkVersion, so 0xFFFF comes from
  // the 33 bytes.
  EXPECT_EQ(s->getVersion("game", "", &text), 0xFFFFu);
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(VersionOps, GetVersionFieldsFormsAndTimeout)
{
  SessionPtr s = makeTrusted();
  server.script(versionPath, "3.1");
  // The old content shows that a successful call replaces the string and does not append to it.
  std::string out = "old";
  ASSERT_EQ(s->getVersion("game", nullptr, out), 0u);
  EXPECT_EQ(out, "3.1");
  ASSERT_EQ(s->getVersion("game", "beta", out), 0u);
  const std::vector<WebApiRequest> seen = server.requests();
  ASSERT_EQ(seen.size(), 2u);
  // A null tag leaves the field out altogether, whereas the short form of checkVersion sends it
  // empty. The two calls use the same path but differ in this.
  EXPECT_EQ(seen[0].fields, (std::map<std::string, std::string>{{"proj", "game"}})) << "no empty tag";
  EXPECT_EQ(seen[1].fields, (std::map<std::string, std::string>{{"proj", "game"}, {"tag", "beta"}}));

  RecordingCallback cb;
  // The callback releases the text it receives, so the checks below only compare the pointer with
  // null and do not read through it.
  cb.releaseStrings = true;
  KavAsyncHandle handle{&cb, nullptr};
  ASSERT_EQ(s->getVersionAsync("game", nullptr, &handle), 0u);
  ASSERT_TRUE(cb.waitCalls(1));
  ASSERT_TRUE(wait_done(handle));
  EXPECT_EQ(cb.records()[0].status, 0);
  EXPECT_EQ(cb.records()[0].actionId, 26);
  EXPECT_NE(cb.records()[0].result, nullptr);

  server.script(versionPath, "ERROR");
  // On failure the caller's string must keep its content, so a new marker is set before the call.
  out = "kept";
  EXPECT_EQ(s->getVersion("game", nullptr, out), 0xFFFFu);
  EXPECT_EQ(out, "kept");
  server.script(versionPath, "DONE");
  EXPECT_EQ(s->getVersion("game", nullptr, out), 0u);
  EXPECT_EQ(out, "kept") << "a word carries no text";

  // The second time-out pair bounds the version request.
  ASSERT_EQ(s->setIntOption(18, 0), 0u);
  // The answer is held back longer than this limit allows. The call then ends with 23, the code
  // for a time-out, and not with the general 0xFFFF, and the output stays as it was. Option 18 was
  // set to 0 first so that only one host is tried.
  ASSERT_EQ(s->setIntOption(32, 1), 0u);
  server.script(versionPath, WebApiAnswer{"1.0", 200, 3000});
  EXPECT_EQ(s->getVersion("game", nullptr, out), 23u);
  EXPECT_EQ(out, "kept");
}

TEST_F(VersionOps, GetKavpVersionReadsTheLocalManifest)
{
  SessionPtr s = makeTrusted();
  IKavrel2Binary *bin = nullptr;
  EXPECT_EQ(s->getKavpVersion(folder.c_str(), "game", &bin), 7u) << "no file";

  writeManifest("game", "");
  // The file exists now, but without a version it is reported just like a missing one.
  EXPECT_EQ(s->getKavpVersion(folder.c_str(), "game", &bin), 7u) << "no version";
  EXPECT_EQ(bin, nullptr);
  RecordingCallback cb;
  KavAsyncHandle handle{&cb, nullptr};
  // The return value only says that the call was accepted. The failure, 7, arrives as the status
  // in the callback, which has already run here, so no wait is needed.
  ASSERT_EQ(s->getKavpVersionAsync(folder.c_str(), "game", &handle), 0u);
  ASSERT_EQ(cb.records().size(), 1u) << "reported before the call returned";
  EXPECT_EQ(cb.records()[0].status, 7);
  EXPECT_EQ(cb.records()[0].result, nullptr);
  EXPECT_EQ(cb.records()[0].actionId, 10);

  writeManifest("game", "1.0.42");
  ASSERT_EQ(s->getKavpVersion(folder.c_str(), "game", &bin), 0u);
  ASSERT_NE(bin, nullptr);
  // "1.0.42" has six characters; a reader must go by the size and not look for a terminator.
  EXPECT_EQ(bin->getSize(), 6) << "no NUL";
  EXPECT_EQ(binary_text(bin), "1.0.42");
  bin->release();
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(VersionOps, GetKavpAnswers)
{
  SessionPtr s = makeTrusted();
  std::string manifest = manifest_bytes("4.0");
  // A zero byte and bytes that are not text follow the bencoded part, so the test fails if the
  // file is cut at a zero or changed on the way. push_back is needed because appending "\0" as a
  // literal would add nothing.
  manifest.push_back('\0');
  manifest += "\xff\x01 tail";
  struct Case
  {
    const char *what;
    std::string file;
    uint32_t code;
    bool result;
  };
  // The downloaded file is itself checked for answer words at its beginning: "ALREADY there" gives
  // 6 and "EMPTY" gives 5. "abcde" is as long as EMPTY but is no word, so it is returned as a
  // manifest.
  const Case cases[] = {
      {"a manifest", manifest, 0, true},
      {"a file beginning ALREADY", "ALREADY there", 6, false},
      {"five bytes, no word", "abcde", 0, true},
      {"EMPTY", "EMPTY", 5, false},
  };
  for (const Case &c : cases)
  {
    server.reset();
    serveFile(kavpPath, c.file);
    // A marker that is not null reveals a call that clears the output on failure, which a null
    // start value would hide. It is only compared: on success it has been replaced before the
    // release, and on failure the loop goes on to the next case.
    IKavrel2Binary *bin = reinterpret_cast<IKavrel2Binary *>(uintptr_t(1));
    IKavrel2Binary *const untouched = bin;
    ASSERT_EQ(s->getKavp("game", "beta", &bin), c.code) << c.what;
    if (!c.result)
    {
      EXPECT_EQ(bin, untouched) << c.what;
      continue;
    }
    ASSERT_NE(bin, untouched);
    EXPECT_EQ(binary_text(bin), c.file) << c.what;
    bin->release();
  }
  // Each case began with a reset, so these are the requests of the last one: the question to the
  // master and the download.
  const std::vector<WebApiRequest> seen = server.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].path, kavpPath);
  EXPECT_EQ(seen[0].fields, (std::map<std::string, std::string>{{"proj", "game"}, {"tag", "beta"}, {"consist", "1"}}));
  EXPECT_EQ(seen[1].path, "/files/game.kavp");

  server.reset();
  server.script(kavpPath, "NOITEM");
  IKavrel2Binary *bin = nullptr;
  EXPECT_EQ(s->getKavp("game", &bin), 5u);
  EXPECT_EQ(server.requests()[0].fields.at("tag"), "") << "the short form sends the empty tag";

  RecordingCallback cb;
  KavAsyncHandle handle{&cb, nullptr};
  // Replaces the NOITEM answer scripted above for the same path.
  serveFile(kavpPath, "abcde");
  ASSERT_EQ(s->getKavpAsync("game", &handle), 0u);
  ASSERT_TRUE(cb.waitCalls(1));
  EXPECT_EQ(cb.records()[0].status, 0);
  EXPECT_EQ(cb.records()[0].actionId, 9);
  // The result passed to the callback belongs to the receiver, so the test releases it after
  // reading.
  auto *got = static_cast<IKavrel2Binary *>(cb.records()[0].result);
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(binary_text(got), "abcde");
  got->release();
}

TEST_F(VersionOps, GetKavpUnexpectedAnswersAndFailedDownloads)
{
  SessionPtr s = makeTrusted();
  IKavrel2Binary *bin = nullptr;
  {
    ErrorLogCapture log;
    // ALREADY is a known word but no valid reply to this question. It is treated like an
    // unreadable answer: logged with its URL, then the fallback host is asked, and the call fails
    // when that one says the same.
    server.script(kavpPath, "ALREADY");
    EXPECT_EQ(s->getKavp("game", &bin), 0xFFFFu);
    const std::vector<WebApiRequest> seen = server.requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].host, server.address(3));
    EXPECT_EQ(seen[1].host, server.address(5));
    EXPECT_TRUE(log.hasLine("Unexpected answer from https://" + server.host(3) + kavpPath));
  }

  // The file is never there: the first try and five repeated asks.
  server.reset();
  // The sum has the right form, so the master's answer is accepted and only the download fails.
  server.script(kavpPath, std::string(32, 'a') + "\nhttps://" + server.host(3) + "/files/missing.kavp");
  EXPECT_EQ(s->getKavp("game", &bin), 0xFFFFu);
  EXPECT_EQ(bin, nullptr);
  std::vector<std::map<std::string, std::string>> asks;
  // Download attempts are recorded as well, so only the questions to the master are collected.
  for (const WebApiRequest &r : server.requests())
    if (r.path == kavpPath)
      asks.push_back(r.fields);
  ASSERT_EQ(asks.size(), 6u);
  // Each repeated question adds one more field, numbered from 0. Question 0 has none, question 2
  // has ignore[0] and ignore[1], and question 5 has all five.
  for (size_t i = 0; i < asks.size(); ++i)
    for (size_t k = 0; k < 5; ++k)
      EXPECT_EQ(asks[i].count("ignore[" + std::to_string(k) + "]"), k < i ? 1u : 0u) << "ask " << i << " field " << k;
}

TEST_F(VersionOps, OneFetchPerKindAndCheckNewerKavp)
{
  SessionPtr s = makeTrusted();
  // The delay keeps the first fetch running while the calls below are made.
  server.script(kavpPath, WebApiAnswer{"NOITEM", 200, 600});
  RecordingCallback cb;
  KavAsyncHandle first{&cb, nullptr};
  ASSERT_EQ(s->getKavpAsync("game", &first), 0u);
  // Once the server has seen the request the first fetch is certainly under way, so the refusal
  // that follows does not depend on timing.
  ASSERT_TRUE(server.waitRequests(1));
  IKavrel2Binary *bin = nullptr;
  EXPECT_EQ(s->getKavp("game", &bin), 1u) << "one manifest fetch at a time";

  // A newer-manifest check runs beside it; without a local manifest "ver" is empty.
  serveFile(newerPath, "newer manifest");
  ASSERT_EQ(s->checkNewerKavp(folder.c_str(), "game", nullptr, &bin), 0u);
  ASSERT_NE(bin, nullptr);
  EXPECT_EQ(binary_text(bin), "newer manifest");
  bin->release();
  ASSERT_TRUE(cb.waitCalls(1));
  EXPECT_EQ(cb.records()[0].status, 5);

  // With this manifest in place the following questions carry "2.5" in "ver".
  writeManifest("game", "2.5");
  KavAsyncHandle newer{&cb, nullptr};
  ASSERT_EQ(s->checkNewerKavpAsync(folder.c_str(), "game", "beta", &newer), 0u);
  // The callback is shared with the first fetch, so this call is the second record.
  ASSERT_TRUE(cb.waitCalls(2));
  ASSERT_TRUE(wait_done(newer));
  EXPECT_EQ(cb.records()[1].actionId, 32);
  static_cast<IKavrel2Binary *>(cb.records()[1].result)->release();

  // No handle: the call waits and frees the manifest itself (the sanitizer
  // build reports a leak otherwise).
  EXPECT_EQ(s->checkNewerKavpAsync(folder.c_str(), "game", nullptr, nullptr), 0u);
  // ALREADY is not a valid reply to this question either. Without a handle the failure comes back
  // as the return value.
  server.script(newerPath, "ALREADY");
  EXPECT_EQ(s->checkNewerKavpAsync(folder.c_str(), "game", nullptr, nullptr), 0xFFFFu);

  std::vector<std::map<std::string, std::string>> asks;
  for (const WebApiRequest &r : server.requests())
    if (r.path == newerPath)
      asks.push_back(r.fields);
  // The first three questions belong to the three successful calls, in order. The failing call
  // adds its own after them, so the total is left open.
  ASSERT_GE(asks.size(), 3u);
  EXPECT_EQ(asks[0], (std::map<std::string, std::string>{{"proj", "game"}, {"tag", ""}, {"ver", ""}}));
  EXPECT_EQ(asks[1], (std::map<std::string, std::string>{{"proj", "game"}, {"tag", "beta"}, {"ver", "2.5"}}));
  EXPECT_EQ(asks[2].at("ver"), "2.5");
}
