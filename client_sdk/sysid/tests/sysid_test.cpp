/*
 * Checks the system identifier in two layers: formatting and hashing with ID files made on the
 * spot, then the process-wide source behind kav_system_id_init and kav_system_id. The fixture
 * gives each test its own TempFolder, but the path that a successful init sets outlives the test,
 * as it is static in the process. The tests that call kav_system_id therefore first call init with
 * a file of their own, and a new test must do the same to be independent of test order.
 */
#include <kav/kavFiles.h>
#include <kav/kavSystemId.h>

#include <testing/logCapture.h>
#include "../../files/tests/tempFolder.h"
#include "../kavPlatformUuid.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <regex>
#include <string>

namespace
{
const std::regex UUID_FORM("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}");

bool is_uuid(const std::string &text) { return std::regex_match(text, UUID_FORM); }

// Brings a UUID into the form of a raw machine ID, lower-case hex without hyphens, so that the two
// can be compared directly.
std::string hex_only_lower(std::string text)
{
  text.erase(std::remove(text.begin(), text.end(), '-'), text.end());
  // The parameter is unsigned char because tolower is undefined for negative values other than
  // EOF.
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(tolower(c)); });
  return text;
}

class KavSystemId : public ::testing::Test
{
protected:
  // A fatal failure in SetUp makes gtest skip the test body, so no test runs without its folder.
  void SetUp() override { ASSERT_TRUE(tmp.ok()); }
  TempFolder tmp;
  ErrorLogCapture log;
};
} // namespace

TEST(KavSystemIdForm, GroupsOfUpperCaseHex)
{
  // The values cover leading zeros (0x0a must give "0A") and all six hex letters. The hyphens fall
  // after bytes 4, 6, 8 and 10.
  const uint8_t bytes[16] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0a, 0xbc, 0xde, 0xf0, 0x7f, 0xff};
  EXPECT_EQ(kav_format_uuid(bytes), "00010203-0405-0607-0809-0ABCDEF07FFF");
}

TEST_F(KavSystemId, PlatformUuidIsAHashOfTheMachineId)
{
  const std::string raw = "3d1219c7c4c5404aaa1f6d2a48adfda4";
  ASSERT_TRUE(write_text(tmp / "machine-id", raw + "\n"));
  ASSERT_TRUE(write_text(tmp / "other-id", "0123456789abcdef0123456789abcdef\n"));
  const std::string uuid = kav_platform_uuid_from({tmp / "machine-id"});
  EXPECT_TRUE(is_uuid(uuid)) << uuid;
  EXPECT_NE(hex_only_lower(uuid), raw) << "the machine ID itself stays private";
  EXPECT_EQ(kav_platform_uuid_from({tmp / "machine-id"}), uuid) << "the same machine gives the same UUID";
  EXPECT_NE(kav_platform_uuid_from({tmp / "other-id"}), uuid);

  EXPECT_EQ(kav_platform_uuid_from({tmp / "missing", tmp / "machine-id"}), uuid) << "the second place is tried";
  ASSERT_TRUE(write_text(tmp / "blank", "\n"));
  EXPECT_EQ(kav_platform_uuid_from({tmp / "blank", tmp / "machine-id"}), uuid) << "an empty ID does not count";
  // With no ID file left, the host name is hashed instead, or a fixed word if that fails too. The
  // result is still a UUID, but one from a different input.
  const std::string fallback = kav_platform_uuid_from({tmp / "missing"});
  EXPECT_TRUE(is_uuid(fallback));
  EXPECT_NE(fallback, uuid);
}

TEST_F(KavSystemId, PlatformUuidOfAFixedMachineIdIsPinned)
{
  // Worked out apart from the code: sha1sum of the label line and the ID,
  //   printf 'KelvarnDL platform UUID\nmachine-id:3d1219c7c4c5404aaa1f6d2a48adfda4' | sha1sum
  //   = b5d24e60434eb39939d65fd34da8f2243f89d198,
  // whose first 16 bytes, upper case in groups of 8-4-4-4-12, are the UUID.
  // Every launcher install on this machine must keep sending this value.
  const char *pinned = "B5D24E60-434E-B399-39D6-5FD34DA8F224";
  // Blanks, tabs and line ends around the ID are trimmed before hashing, so all three contents
  // must give the one pinned value.
  for (const char *content : {"3d1219c7c4c5404aaa1f6d2a48adfda4", "3d1219c7c4c5404aaa1f6d2a48adfda4\n",
         " \t3d1219c7c4c5404aaa1f6d2a48adfda4\r\n"})
  {
    ASSERT_TRUE(write_text(tmp / "machine-id", content));
    EXPECT_EQ(kav_platform_uuid_from({tmp / "machine-id"}), pinned) << '"' << content << '"';
  }
}

TEST_F(KavSystemId, DefaultIdComesFromThePlatform)
{
  // Any file set up by an earlier test stops counting once it is gone.
  const KavPath file(tmp / "id");
  // The path cannot be unset from outside, so the test points it at its own file and then deletes
  // that file. Reading it then yields nothing, and kav_system_id falls back to the platform UUID.
  ASSERT_TRUE(kav_system_id_init(file));
  ASSERT_TRUE(kav_delete_file(file));

  const std::string id = kav_system_id();
  ASSERT_EQ(id.compare(0, 4, "mac_"), 0) << id;
  EXPECT_TRUE(is_uuid(id.substr(4))) << id;
  // These must be the same two paths in the same order as in kav_system_id's own fallback, because
  // the first file with an ID wins.
  EXPECT_EQ(id.substr(4), kav_platform_uuid_from({"/etc/machine-id", "/var/lib/dbus/machine-id"}))
    << "derived from the machine's files alone, so every run gives the same";
  EXPECT_EQ(kav_system_id(), id);
}

TEST_F(KavSystemId, InitMakesTheFileOnceThenReusesIt)
{
  const KavPath file(tmp / "sysid");
  ASSERT_TRUE(kav_system_id_init(file));
  const std::string stored = read_text(file.str());
  // 32 digits and 4 hyphens, with no line end: a trailing newline would make the file unusable at
  // the next read.
  ASSERT_EQ(stored.size(), 36u);
  EXPECT_TRUE(is_uuid(stored)) << stored;
  EXPECT_EQ(kav_system_id(), "mac_" + stored);

  ASSERT_TRUE(kav_system_id_init(file));
  EXPECT_EQ(read_text(file.str()), stored) << "a second start keeps the identifier";
  EXPECT_EQ(kav_system_id(), "mac_" + stored);

  const KavPath second(tmp / "sysid2");
  ASSERT_TRUE(kav_system_id_init(second));
  EXPECT_NE(read_text(second.str()), stored) << "a new file gets a new random identifier";
}

TEST_F(KavSystemId, FileIsReadAtEveryCall)
{
  const KavPath file(tmp / "sysid");
  // The file need not hold a UUID: 1 to 511 bytes from '!' to '~' are enough for init to keep it.
  ASSERT_TRUE(write_text(file.str(), "custom-ID.1"));
  ASSERT_TRUE(kav_system_id_init(file));
  EXPECT_EQ(read_text(file.str()), "custom-ID.1") << "a usable identifier is kept as it is";
  EXPECT_EQ(kav_system_id(), "mac_custom-ID.1");

  // The file changes without another init, so the new value can only come from a fresh read.
  ASSERT_TRUE(write_text(file.str(), "changed"));
  EXPECT_EQ(kav_system_id(), "mac_changed");

  const std::string platform = "mac_" + kav_platform_uuid_from({"/etc/machine-id", "/var/lib/dbus/machine-id"});
  // In turn: line breaks, a blank, no bytes at all, one byte over the limit of 511, and an
  // embedded NUL. The last string needs its explicit length 8, as the constructor would otherwise
  // stop at the NUL.
  for (const std::string &bad : {std::string("id\r\nX-Other: 1"), std::string("with blank"), std::string(),
         std::string(512, 'A'), std::string("nul\0byte", 8)})
  {
    ASSERT_TRUE(write_text(file.str(), bad));
    EXPECT_EQ(kav_system_id(), platform) << "unusable in a header: " << bad.size() << " bytes";
  }
  // 511 bytes is the longest accepted ID. It also shows that a file which was unusable counts
  // again once its content is good, without a new init.
  ASSERT_TRUE(write_text(file.str(), std::string(511, 'A')));
  EXPECT_EQ(kav_system_id(), "mac_" + std::string(511, 'A'));
}

TEST_F(KavSystemId, UnusableFileIsReplaced)
{
  const KavPath file(tmp / "sysid");
  // Only the final newline makes this ID unusable. Unlike the machine ID, the file's content is
  // not trimmed, so init writes a new random one over it.
  ASSERT_TRUE(write_text(file.str(), "0123ABCD-0000-0000-0000-000000000000\n"));
  ASSERT_TRUE(kav_system_id_init(file));
  const std::string stored = read_text(file.str());
  EXPECT_TRUE(is_uuid(stored)) << stored;
  EXPECT_NE(stored, "0123ABCD-0000-0000-0000-000000000000");
  EXPECT_EQ(kav_system_id(), "mac_" + stored);
}

TEST_F(KavSystemId, FailedInitKeepsThePreviousSource)
{
  const KavPath file(tmp / "sysid");
  ASSERT_TRUE(kav_system_id_init(file));
  const std::string before = kav_system_id();
  // The parent folders do not exist, so the write fails before the new path is stored, and the
  // first file stays the source.
  EXPECT_FALSE(kav_system_id_init(KavPath(tmp / "missing/folder/sysid")));
  EXPECT_EQ(kav_system_id(), before);
}
