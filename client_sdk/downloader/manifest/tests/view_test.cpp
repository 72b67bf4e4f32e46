/*
 * Tests the read-only view of a manifest that callers use through interfaces, and the string lists
 * it hands out. A test builds a KavpManifest by hand, without the parser, and make_view() fills a
 * KavdKavpStatus from it. Files and their strings are then read through pointers that belong to
 * the view, so they must not be used once it is released. Pack lists are separate objects that the
 * caller releases.
 */
#include <kav/kavdKavpView.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace
{
KavpFile make_file(const char *path, int64_t size, KavdNoCaseSet tags = {})
{
  KavpFile f;
  f.path = KavPath(path);
  f.size = size;
  f.hash = std::string(40, 'a');
  f.tags = std::move(tags);
  return f;
}

// The packed size is fixed at 100 and the unpacked size is passed in, so a test can tell which of
// the two a getter returns.
KavpFile make_section(const char *path, int32_t kind, int64_t unpacked, std::vector<const char *> entries)
{
  KavpFile f = make_file(path, 100);
  f.isZipSection = 1;
  f.kind = kind;
  f.unpackedSize = unpacked;
  for (const char *e : entries)
    f.zipPaths.emplace_back(e);
  return f;
}

// Lets unique_ptr end a view through the library's release function instead of a plain delete.
struct ViewDeleter
{
  void operator()(KavdKavpStatus *v) const { kav_release_kavp(v); }
};
using View = std::unique_ptr<KavdKavpStatus, ViewDeleter>;

View make_view(const KavpManifest &m)
{
  View v(new KavdKavpStatus());
  v->fill(m);
  return v;
}

// getPacks() returns null, not an empty list, for a file without packs. The strings are copied out
// before the list is released.
std::vector<std::string> pack_names(IKavrel2KavpFile *file)
{
  std::vector<std::string> out;
  IKavrel2Strings *packs = file->getPacks();
  if (!packs)
    return out;
  for (uint32_t i = 0; i < packs->getCount(); ++i)
    out.push_back(packs->getString(i));
  EXPECT_EQ(packs->getString(packs->getCount()), nullptr);
  kav_release_strings(packs);
  return out;
}
} // namespace

TEST(KavdKavpStatus, ZipEntriesFollowTheManifestFiles)
{
  KavpManifest m;
  m.project = "proj";
  m.version = "2.1";
  m.pieceLength = 65536;
  m.files = {make_file("plain.bin", 10, {"pack_hd"}), make_section("first.zip", KAVD_KIND_BIN, 1234, {"a/x.txt", "b\\y.txt"}),
    make_section("second.zip", KAVD_KIND_EXE, 99, {"p", "q", "r"})};
  m.files[1].status = KAVD_STATUS_OK;
  m.files[2].status = KAVD_STATUS_BROKEN;
  View view = make_view(m);

  EXPECT_STREQ(view->getProject(), "proj");
  EXPECT_STREQ(view->getVersion(), "2.1");
  EXPECT_EQ(view->getNumber(), 65536u);
  // Three manifest files plus 2 and 3 zip entries make 8, so the entries take indexes 3 to 7 and
  // index 8 is past the end.
  ASSERT_EQ(view->getFileCount(), 8u);
  EXPECT_EQ(view->getFile(8), nullptr);

  struct Want
  {
    const char *path;
    int32_t zipIndex;
    int32_t status;
  };
  const Want entries[] = {{"a/x.txt", 1, KAVD_STATUS_OK}, {"b/y.txt", 1, KAVD_STATUS_OK}, {"p", 2, KAVD_STATUS_BROKEN},
    {"q", 2, KAVD_STATUS_BROKEN}, {"r", 2, KAVD_STATUS_BROKEN}};
  // An entry's zip index is the position of its section in the manifest, and its status is the
  // section's. "b\y.txt" comes out with a forward slash.
  for (uint32_t i = 0; i < 5; ++i)
  {
    IKavrel2KavpFile *e = view->getFile(3 + i);
    EXPECT_STREQ(e->getPath(), entries[i].path);
    EXPECT_EQ(e->getZipIndex(), entries[i].zipIndex) << i;
    EXPECT_EQ(e->getStatus(), entries[i].status) << i;
    EXPECT_STREQ(e->getHash(), "");
    EXPECT_EQ(e->getSize(), 0);
    EXPECT_EQ(e->getUnpackedSize(), 0);
    EXPECT_EQ(e->getListSize(), 0u);
    EXPECT_EQ(e->getListItem(0), nullptr);
    EXPECT_EQ(e->getPacks(), nullptr);
    EXPECT_FALSE(e->isZipSection());
    EXPECT_EQ(e->getKind(), 0);
  }

  IKavrel2KavpFile *plain = view->getFile(0);
  EXPECT_STREQ(plain->getPath(), "plain.bin");
  EXPECT_EQ(plain->getZipIndex(), -1);
  // No unpacked size was set for this file, so the view reports its ordinary size.
  EXPECT_EQ(plain->getUnpackedSize(), 10);
  EXPECT_EQ(plain->getSize(), 10);
  IKavrel2KavpFile *section = view->getFile(2);
  EXPECT_TRUE(section->isZipSection());
  EXPECT_EQ(section->getKind(), KAVD_KIND_EXE);
  EXPECT_EQ(section->getSize(), 100);
  EXPECT_EQ(section->getUnpackedSize(), 99);
  EXPECT_EQ(section->getZipIndex(), -1);
}

TEST(KavdKavpStatus, ViewIsASnapshot)
{
  KavpManifest m;
  m.files = {make_file("a", 1)};
  View view = make_view(m);
  // Changed after the view was filled; the view must go on showing the old values.
  m.files[0].status = KAVD_STATUS_BROKEN;
  m.files[0].path = KavPath("b");
  EXPECT_EQ(view->getFile(0)->getStatus(), 0);
  EXPECT_STREQ(view->getFile(0)->getPath(), "a");
}

TEST(KavdKavpStatus, TagsAndPacksOfAFile)
{
  KavpManifest m;
  m.files = {make_file("a.pak", 5, {"pack_HD", "Zeta", "pack_extra", "alpha", "pack_"}), make_file("b", 1, {"x"})};
  View view = make_view(m);
  IKavrel2KavpFile *f = view->getFile(0);

  std::vector<std::string> tags;
  for (uint32_t i = 0; i < f->getListSize(); ++i)
    tags.push_back(f->getListItem(i));
  // Sorted without regard to case. Byte order would put "Zeta" first and "pack_HD" before
  // "pack_extra".
  EXPECT_EQ(tags, (std::vector<std::string>{"alpha", "pack_", "pack_extra", "pack_HD", "Zeta"}));
  EXPECT_EQ(f->getListItem(f->getListSize()), nullptr);

  EXPECT_EQ(pack_names(f), (std::vector<std::string>{"extra", "hd"}));
  EXPECT_EQ(view->getFile(1)->getPacks(), nullptr);
  struct Case
  {
    const char *pack;
    bool in;
  };
  // "zeta" is a tag but not a pack, and the empty name does not match the bare "pack_" tag.
  const Case cases[] = {{"hd", true}, {"HD", true}, {"Extra", true}, {"zeta", false}, {"", false}, {nullptr, false}};
  for (const Case &c : cases)
    EXPECT_EQ(f->isInPack(c.pack), c.in) << (c.pack ? c.pack : "null");

  // Copies of a file view keep their own tag texts.
  KavdKavpStatus::File copy = *static_cast<KavdKavpStatus::File *>(f);
  view.reset();
  ASSERT_EQ(copy.getListSize(), 5u);
  EXPECT_STREQ(copy.getListItem(4), "Zeta");
}

TEST(KavdKavpStatus, CaseOnlyPackDifferencesGiveOneName)
{
  // Tags are compared without case, so a file keeps one of two spellings;
  // the pack name comes out lower-cased either way.
  KavpFile f = make_file("a", 1, {"pack_DLC"});
  f.tags.insert("pack_dlc");
  KavpManifest m;
  m.files = {f};
  View view = make_view(m);
  EXPECT_EQ(pack_names(view->getFile(0)), std::vector<std::string>{"dlc"});
  EXPECT_TRUE(view->getFile(0)->isInPack("Dlc"));
}

TEST(KavStringLists, CountItemsAndRelease)
{
  KavdStrings *list = new KavdStrings({"one", "two"});
  IKavrel2Strings *asInterface = list;
  EXPECT_EQ(asInterface->getCount(), 2u);
  EXPECT_STREQ(asInterface->getString(1), "two");
  EXPECT_EQ(asInterface->getString(2), nullptr);
  // Releases the list made with new above, through its interface; list must not be used
  // afterwards. Releasing null is allowed.
  kav_release_strings(asInterface);
  kav_release_strings(nullptr);
}
