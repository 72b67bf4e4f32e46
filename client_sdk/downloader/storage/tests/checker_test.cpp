/*
 * Checks KavdPieceChecker against a small three-file torrent whose contents the fixture also
 * writes to a temporary game folder. Each test changes files on disk, then compares the checker's
 * answer per piece with what the torrent's hashes should give. The table test makes a new checker
 * for each case, while the other two keep one checker across calls, to show that it survives
 * refused ids and when it reopens a file.
 */
#include "../../../files/tests/tempFolder.h"
#include "../../testkit/kavdTestFiles.h"
#include "../../testkit/kavdTestLog.h"
#include "../../testkit/kavpWriter.h"

#include <kav/kavFiles.h>
#include <kav/kavdFiles.h>
#include <kav/kavdStorage.h>

#include <libtorrent/torrent_info.hpp>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace
{



// A new file under the old name: a reader that kept the old one open still
// sees the old bytes.
void replace_file(const std::string &path, const std::string &content)
{
  put_file(path + ".new", content);
  std::rename((path + ".new").c_str(), path.c_str());
}

struct CheckerFixture : ::testing::Test
{
  // Besides the framework's call, the table test calls this before each case. It rewrites the
  // three game files but deletes nothing, so cache/c.txt from the second case stays for the later
  // ones.
  void SetUp() override
  {
    m.pieceLength = L;
    // Five pieces of length L: a.bin fills 0 and 1, b.bin fills 2 and puts one byte in 3, and
    // c.txt starts at 4 after the pad.
    m.files = {{"a.bin", pattern(2 * L, 'a'), 1}, {"d/b.bin", pattern(L + 1, 'b'), 2}, {"c.txt", "hello", 3}};
    bytes = m.bytes();
    info = std::make_shared<lt::torrent_info>(lt::span<char const>(bytes.data(), static_cast<long>(bytes.size())),
      lt::from_span);
    game = KavPath(root.str() + "/game");
    cache = KavPath(root.str() + "/cache");
    for (const KavpTestFile &f : m.files)
      put_file(root.str() + "/game/" + f.path, f.content);
  }
  std::vector<bool> checkAll()
  {
    // A new checker per call, so no file left open by an earlier case can hide a change.
    KavdPieceChecker checker(*info, game, cache);
    std::vector<bool> out;
    for (int32_t p = 0; p < info->num_pieces(); ++p)
      out.push_back(checker.checkPiece(p));
    return out;
  }

  TempFolder root;
  KavpTestManifest m;
  std::string bytes;
  std::shared_ptr<lt::torrent_info> info;
  KavPath game, cache;
  KavdTestLog log;
};

TEST_F(CheckerFixture, PiecesOnDiskMatchTheTorrentHashes)
{
  struct Case
  {
    const char *name;
    std::function<void(const std::string &)> change;
    // Indexed by piece. Cutting a.bin to L + 10 leaves piece 0 whole but only 10 bytes of piece 1,
    // so just the second value is false.
    std::vector<bool> expected;
  };
  const std::string g = "/game/";
  const std::vector<Case> cases = {
    // Piece 3: b.bin's last byte then pad zeros; piece 4: the short last piece.
    {"all present", [](const std::string &) {}, {true, true, true, true, true}},
    {"only in the cache",
      [&](const std::string &r) {
        kav_delete_file(KavPath(r + g + "c.txt"));
        put_file(r + "/cache/c.txt", "hello");
      },
      {true, true, true, true, true}},
    {"missing everywhere", [&](const std::string &r) { kav_delete_file(KavPath(r + g + "d/b.bin")); },
      {true, true, false, false, true}},
    {"short file", [&](const std::string &r) { kavd_truncate_file(KavPath(), KavPath(r + g + "a.bin"), L + 10); },
      {true, false, true, true, true}},
    {"changed byte",
      [&](const std::string &r) {
        std::string c = pattern(L + 1, 'b');
        // Index L is b.bin's last byte, the only one in piece 3, so piece 2 still matches.
        c[L] ^= 1;
        put_file(r + g + "d/b.bin", c);
      },
      {true, true, true, false, true}},
    {"longer than the torrent says",
      [&](const std::string &r) { put_file(r + g + "c.txt", "hello, world"); }, {true, true, true, true, true}},
  };
  for (const Case &c : cases)
  {
    SetUp();
    c.change(root.str());
    EXPECT_EQ(checkAll(), c.expected) << c.name;
  }
}

TEST_F(CheckerFixture, PieceOutsideTheTorrentIsRefused)
{
  KavdPieceChecker checker(*info, game, cache);
  // Valid ids are 0 to 4, so 5 is the first past the end.
  for (int32_t p : {-1, 5, 1000})
  {
    EXPECT_FALSE(checker.checkPiece(p)) << p;
    // The id is logged as unsigned: -1 appears as 4294967295.
    EXPECT_EQ(log.linesStartingWith("Wrong piece id " + std::to_string(static_cast<unsigned>(p))).size(), 1u) << p;
  }
  EXPECT_TRUE(checker.checkPiece(0)); // still usable
}

TEST_F(CheckerFixture, ClosedFileIsOpenedAgain)
{
  KavdPieceChecker checker(*info, game, cache);
  // This opens a.bin; without it the later check would read the replaced file.
  EXPECT_TRUE(checker.checkPiece(0));
  // Closing another file keeps a.bin open: its old bytes still check.
  replace_file(root.str() + "/game/a.bin", std::string(2 * L, 'z'));
  checker.closeFile(1);
  EXPECT_TRUE(checker.checkPiece(1));
  // Closed, it is read afresh.
  checker.closeFile(0);
  EXPECT_FALSE(checker.checkPiece(1));
  replace_file(root.str() + "/game/a.bin", pattern(2 * L, 'a'));
  // Here -1 stands in for a file index, and a.bin is read afresh after it too.
  checker.closeFile(-1);
  EXPECT_TRUE(checker.checkPiece(1));
}
} // namespace
