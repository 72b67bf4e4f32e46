// Labels 3-5 read from resource packs: the shared name-map entry, the
// process caches, dictionaries in other packs and the unmount hook.
#include "../../dataBlock/dataBlockShared.h"
#include "../../dataBlockBinary/tests/blk_bin_test_util.h"

#include <ioSys/tarsBlkPacked.h>
#include <ioSys/tarsZstdIo.h>
#include <osApiWrappers/tarsVromfs.h>
#include <testing/testVromfs.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <thread>

namespace
{
// The tests build small packs in memory, write one tree as label 3, 4 or 5 and read it back
// through a stream that tells the loader which pack it lies in. The loader takes the shared map
// from the pack's NM_ENTRY and, for label 5, a dictionary named after the digest in that entry.
// Maps and dictionaries sit in process-wide caches, so the tests also check reference counts and
// what remains after trees, packs or references go.
const std::string NM_ENTRY = "\xFF?nm";

// A pack stream: the memory of one entry, telling the pack it lies in.
class PackEntryLoad : public InPlaceMemLoadCB
{
public:
  PackEntryLoad(VromfsDump &pack, const char *name) : pack(pack)
  {
    int i = pack.findName(name);
    EXPECT_GE(i, 0) << name;
    setMem(pack.data[i].data, pack.data[i].size);
  }
  VromfsDump *getTargetVromfs() override { return &pack; }
  const char *getTargetName() override { return "pack.blk"; }
  // Held by reference, so the pack must outlive the stream. load_from meets this by using the
  // stream within one call.
  VromfsDump &pack;
};

std::string zstd_of(const std::string &s)
{
  SavedBytes out;
  InPlaceMemLoadCB crd(s.data(), int(s.size()));
  EXPECT_GT(zstd_stream_compress_data(out.cwr, crd, int64_t(s.size()), 3), 0);
  return out.str();
}

// Names of the shared map, its identity and digest.
struct SharedMap
{
  DataBlockRoNameMap map;
  uint64_t identity;
  uint8_t digest[32];
  SharedMap(std::initializer_list<const char *> names, uint64_t id, uint8_t digest_byte) : identity(id)
  {
    for (const char *n : names)
      map.map.addNameId(n);
    memset(digest, digest_byte, 32);
  }
  // Layout: 8 bytes of identity in host order, 32 bytes of digest, then the zstd frame of the
  // saved names. The fixed head is thus 40 bytes, and a shorter entry can't be decoded.
  std::string entry() const
  {
    SavedBytes sec;
    EXPECT_TRUE(save_name_map_binary(sec.cwr, map.map));
    std::string e((const char *)&identity, 8);
    e += std::string((const char *)digest, 32);
    return e + zstd_of(sec.str());
  }
  // 32 digest bytes give 64 hex digits, and the buffer has one more place for the closing zero.
  // The name must match the digest in entry(), as that is the link from a map to its dictionary.
  std::string dictName() const
  {
    char hex[65];
    digest_to_hex(hex, digest);
    return std::string(hex) + ".dict";
  }
};

std::string dict_bytes() { return std::string(300, 'q') + "sub point text int some names"; }

DataBlock sample_tree()
{
  DataBlock b;
  b.addInt("alpha", 5);
  // The long run compresses well. Without it the small dump might be kept raw as label 3, and the
  // checks for labels 4 and 5 would fail.
  b.addStr("beta", "qqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqq");
  b.addNewBlock("gamma")->addStr("own", "alpha"); // a name of the shared map
  return b;
}

// The arguments pick the label: no pack gives 3, a pack gives 4, and a pack with a dictionary
// gives 5.
std::string save_packed(const DataBlock &b, const SharedMap &sm, const VromfsDump *pack, const ZSTD_CDict *cd)
{
  SavedBytes s;
  EXPECT_TRUE(b.saveBinaryWithSharedNameMap(s.cwr, &sm.map, pack, cd));
  return s.str();
}

bool load_from(DataBlock &b, VromfsDump &pack, const char *name)
{
  PackEntryLoad crd(pack, name);
  return StreamLoad().run(b, crd, "pack.blk");
}

// Declare it first in a test: locals are destroyed in reverse order, so the caches are emptied
// after the trees have dropped their maps, even when an ASSERT returns early.
struct CacheReset
{
  ~CacheReset()
  {
    release_unused_shared_name_maps();
    release_unused_shared_dictionaries();
  }
};
} // namespace

TEST(PackMaps, RefusedWithoutAPackOrAUsableMapEntry)
{
  CacheReset reset;
  SharedMap sm({"alpha"}, 1, 1);
  std::string label3 = save_packed(sample_tree(), sm, nullptr, nullptr);
  {
    ReportCapture rep;
    DataBlock b;
    EXPECT_FALSE(load_bytes(b, label3));
    EXPECT_TRUE(rep.has("binary format with shared namemap (\\3, \\4, \\5) may be read from vromfs only"));
  }
  {
    TestVromfs pack({{"a.blk", label3}, {"z.txt", "plain"}});
    ReportCapture rep;
    DataBlock b;
    EXPECT_FALSE(load_from(b, pack, "a.blk"));
    EXPECT_TRUE(rep.has("missing shared namemap for binary format (\\3, \\4, \\5)"));
  }
  {
    // 39 bytes is one short of the 40-byte head, so the entry exists but can't be decoded. The
    // load must report this differently from a missing entry.
    TestVromfs pack({{"a.blk", label3}, {NM_ENTRY, std::string(39, 'x')}});
    // Starts non-null so that the null check below proves the call has overwritten it.
    const char *msg = "unset";
    EXPECT_TRUE(check_pack_shared_name_map(&pack, &msg));
    EXPECT_EQ(msg, nullptr);
    ReportCapture rep;
    DataBlock b;
    EXPECT_FALSE(load_from(b, pack, "a.blk"));
    EXPECT_TRUE(rep.has("failed to load shared namemap for binary format (\\3, \\4, \\5)"));
  }
}

TEST(PackMaps, Labels3To5ReadBackAndPacksOfOneIdentityShareTheMap)
{
  CacheReset reset;
  // The map and the tree overlap only in part: "beta" and "own" are missing from the map, while
  // "zeta" is unused by the tree.
  SharedMap sm({"alpha", "gamma", "zeta"}, 0x1122334455667788ull, 7);
  DataBlock tree = sample_tree();
  std::string dict = dict_bytes();
  ZSTD_CDict *cd = zstd_create_cdict(dict.data(), dict.size(), 18);
  std::string l3 = save_packed(tree, sm, nullptr, nullptr);
  // This pack only steers the save towards the compressed labels; the loads below use p1 and p2.
  TestVromfs shape(TestVromfs::Files{{NM_ENTRY, sm.entry()}});
  std::string l4 = save_packed(tree, sm, &shape, nullptr);
  std::string l5 = save_packed(tree, sm, &shape, cd);
  zstd_destroy_cdict(cd);
  ASSERT_EQ(l4[0], 4);
  ASSERT_EQ(l5[0], 5);

  TestVromfs p1({{"l3.blk", l3}, {"l4.blk", l4}, {"l5.blk", l5}, {sm.dictName(), dict}, {NM_ENTRY, sm.entry()}});
  // A different pack with the same map entry, so its tree must get the map already decoded for p1.
  TestVromfs p2({{"l3.blk", l3}, {NM_ENTRY, sm.entry()}});
  {
    DataBlock a, b, c, d;
    ASSERT_TRUE(load_from(a, p1, "l3.blk"));
    ASSERT_TRUE(load_from(b, p1, "l4.blk"));
    ASSERT_TRUE(load_from(c, p1, "l5.blk"));
    ASSERT_TRUE(load_from(d, p2, "l3.blk"));
    for (DataBlock *x : {&a, &b, &c, &d})
      EXPECT_TRUE(x->isEqual(tree));
    ASSERT_NE(a.getShared()->roNameMap, nullptr);
    EXPECT_EQ(a.getShared()->roNameMap, d.getShared()->roNameMap) << "one decoded map for both packs";
    // One reference for each of the four trees; the cache adds none of its own.
    EXPECT_EQ(a.getShared()->roNameMap->refCount.load(), 4u);
    // The result is the number of maps still cached, not the number freed: 1 while a tree holds
    // the map, 0 at the end.
    EXPECT_EQ(release_unused_shared_name_maps(), 1);
    EXPECT_EQ(release_unused_shared_dictionaries(), 0) << "a dictionary is held only while a load decodes";
    a.resetAndReleaseRoNameMap();
    b.resetAndReleaseRoNameMap();
    c.resetAndReleaseRoNameMap();
    // Only d holds the map now. It was loaded from p2, so the map doesn't depend on the trees from
    // p1 that used it first.
    EXPECT_EQ(release_unused_shared_name_maps(), 1);
  }
  EXPECT_EQ(release_unused_shared_name_maps(), 0) << "freed once no tree holds it";
}

TEST(PackMaps, DictionaryInAnotherMountedPackIsFoundAndDroppedWithIt)
{
  CacheReset reset;
  SharedMap sm({"alpha"}, 42, 9);
  std::string dict = dict_bytes();
  ZSTD_CDict *cd = zstd_create_cdict(dict.data(), dict.size(), 18);
  DataBlock tree = sample_tree();
  TestVromfs shape(TestVromfs::Files{{NM_ENTRY, sm.entry()}});
  std::string l5 = save_packed(tree, sm, &shape, cd);
  zstd_destroy_cdict(cd);

  // This pack is passed in directly and isn't mounted. Its map entry names a dictionary that only
  // the other pack has.
  TestVromfs game({{"l5.blk", l5}, {NM_ENTRY, sm.entry()}});
  TestVromfs dicts(TestVromfs::Files{{sm.dictName(), dict}});
  {
    ReportCapture rep;
    DataBlock b;
    EXPECT_FALSE(load_from(b, game, "l5.blk")) << "no dictionary anywhere";
  }
  add_vromfs(&dicts);
  // The failed load above must not be remembered as a lasting miss, or the dictionary would stay
  // unfound after mounting.
  ZSTD_DDict *d = acquire_pack_dictionary(&game);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(acquire_pack_dictionary(&game), d);
  // Two acquires made two references. The calls return what is left, 1 and then 0, and -1 when
  // there was none to release.
  EXPECT_EQ(release_pack_dictionary(d), 1);
  EXPECT_EQ(release_pack_dictionary(d), 0);
  EXPECT_EQ(release_pack_dictionary(d), -1) << "no reference left to give back";
  {
    DataBlock b;
    ASSERT_TRUE(load_from(b, game, "l5.blk"));
    EXPECT_TRUE(b.isEqual(tree));
  }
  EXPECT_NE(vromfs_unmount_hook, nullptr);
  remove_vromfs(&dicts);
  EXPECT_EQ(release_unused_shared_dictionaries(), 0);
  // The load above had used the dictionary, so a null here shows that unmounting also removed it
  // from the cache.
  EXPECT_EQ(acquire_pack_dictionary(&game), nullptr) << "gone with its pack";
}

TEST(PackMaps, Label5LoadsAndUnmountsOnTwoThreadsNeverDeadlock)
{
  CacheReset reset;
  SharedMap sm({"alpha"}, 77, 3);
  std::string dict = dict_bytes();
  ZSTD_CDict *cd = zstd_create_cdict(dict.data(), dict.size(), 18);
  DataBlock tree = sample_tree();
  TestVromfs shape(TestVromfs::Files{{NM_ENTRY, sm.entry()}});
  std::string l5 = save_packed(tree, sm, &shape, cd);
  zstd_destroy_cdict(cd);
  TestVromfs game({{"l5.blk", l5}, {NM_ENTRY, sm.entry()}});
  TestVromfs dicts(TestVromfs::Files{{sm.dictName(), dict}});

  std::atomic<bool> stop{false};
  std::atomic<int> loads{0};
  std::thread loader([&] {
    ReportCapture rep; // loads fail while the dictionary pack is out
    while (!stop)
    {
      DataBlock b;
      // Either result is fine, depending on whether the pack is mounted at that moment, but a load
      // that succeeds must give the whole tree.
      if (load_from(b, game, "l5.blk"))
      {
        EXPECT_TRUE(b.isEqual(tree));
      }
      loads++;
    }
  });
  for (int i = 0; i < 300; i++)
  {
    add_vromfs(&dicts);
    std::this_thread::yield();
    remove_vromfs(&dicts);
  }
  // Waits until the loader has really run, as the loop above may finish first. A deadlock would
  // show as a hang here or in join.
  while (loads < 50)
    std::this_thread::yield();
  stop = true;
  // The thread uses the packs and the tree by reference, so it must end before they are destroyed.
  loader.join();
  EXPECT_EQ(release_unused_shared_dictionaries(), 0);
}

TEST(PackMaps, DigestAndHexName)
{
  std::string e(40, '\0');
  // Byte i of the digest is i * 8, so byte 1 prints as 08 and byte 31 as f8. From byte 16 on the
  // high bit is set, which would expose signed characters in the hex conversion.
  for (int i = 0; i < 32; i++)
    e[8 + i] = char(i * 8);
  auto span = get_shared_name_map_dict_digest(e.data(), 40);
  ASSERT_EQ(span.size(), 32u);
  char hex[65];
  digest_to_hex(hex, span.data());
  EXPECT_STREQ(hex, "0008101820283038404850586068707880889098a0a8b0b8c0c8d0d8e0e8f0f8");
  EXPECT_TRUE(get_shared_name_map_dict_digest(e.data(), 39).empty());
  EXPECT_TRUE(get_shared_name_map_dict_digest(nullptr, 40).empty());
}
