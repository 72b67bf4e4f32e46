// Loaded resume data as the download reads it, over a small fixed torrent
// (three files, one pad): its claims checked against the folders (a.bin
// there at its size, so its claimed pieces are hashed, b.bin short, c.txt
// missing) by kavd_drop_untrue_claims, then checked by the storage state.
// Any bytes must give true or false with a resume error, keep the piece
// string's length, and leave the tables as they were.
#include "fuzzLogSink.h"

#include <kav/kavFiles.h>
#include <kav/kavdManifest.h>
#include <kav/kavdStorage.h>

#include <libtorrent/bencode.hpp>
#include <libtorrent/operations.hpp>

#include <fstream>

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

namespace
{
struct Fixture
{
  Fixture()
  {
    // Files of 2 pieces, 1 piece + 1 byte (then a pad) and 5 bytes.
    lt::entry info;
    info["name"] = "game";
    info["piece length"] = 16384;
    const int64_t sizes[] = {32768, 16385, 16383, 5};
    const char *names[] = {"a.bin", "b.bin", nullptr, "c.txt"};
    std::string hashes;
    for (int i = 0; i < 4; ++i)
    {
      lt::entry f;
      f["length"] = sizes[i];
      if (names[i])
        f["path"].list().push_back(lt::entry(names[i]));
      else
      {
        f["attr"] = "p";
        f["path"].list().push_back(lt::entry(".pad"));
        f["path"].list().push_back(lt::entry("16383"));
      }
      info["files"].list().push_back(f);
    }
    info["pieces"] = std::string(5 * 20, 'h');
    lt::entry root;
    root["info"] = info;
    std::vector<char> bytes;
    lt::bencode(std::back_inserter(bytes), root);
    torrent = std::make_unique<lt::torrent_info>(lt::span<char const>(bytes), lt::from_span);
    manifest.pieceLength = 16384;
    for (int i : {0, 1, 3})
    {
      KavpFile file;
      file.path = KavPath(names[i]);
      file.size = sizes[i];
      file.mtime = 1000;
      manifest.files.push_back(file);
    }
    const std::string base = kav_temp_folder() + "/kavd-fuzz-resume-" + std::to_string(getpid());
    game = KavPath(base + "/game");
    cache = KavPath(base + "/cache");
    kav_create_folders(game);
    std::ofstream(game.str() + "/a.bin", std::ios::binary) << std::string(32768, 'a');
    std::ofstream(game.str() + "/b.bin", std::ios::binary) << "short";
    state = std::make_unique<LtStorageState>(&manifest, &game, &cache, &flag, &flag);
    if (!state->attach(4, torrent->files(), torrent->info_hashes().get_best(), nullptr))
      abort();
  }
  std::unique_ptr<lt::torrent_info> torrent;
  KavpManifest manifest;
  KavPath game, cache;
  uint8_t flag = 0;
  std::unique_ptr<LtStorageState> state;
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  fuzz_check_log_lines();
  static Fixture fixture;
  lt::error_code err;
  lt::bdecode_node node = lt::bdecode({reinterpret_cast<const char *>(data), static_cast<long>(size)}, err);
  if (err)
    return 0;
  lt::storage_error ec;
  if (!fixture.state->verifyResume(node, ec) && ec.operation != lt::operation_t::check_resume)
    abort();

  // The claims check works on the decoded entry; its result is checked again.
  lt::entry rd;
  rd = node;
  const lt::entry *pieces = rd.type() == lt::entry::dictionary_t ? rd.find_key("pieces") : nullptr;
  const size_t pieceCount = pieces && pieces->type() == lt::entry::string_t ? pieces->string().size() : 0;
  (void)kavd_drop_untrue_claims(rd, *fixture.torrent, fixture.manifest.files, fixture.game, fixture.cache, false);
  pieces = rd.type() == lt::entry::dictionary_t ? rd.find_key("pieces") : nullptr;
  if (pieces && pieces->type() == lt::entry::string_t && pieces->string().size() != pieceCount)
    abort();
  std::vector<char> checked;
  lt::bencode(std::back_inserter(checked), rd);
  lt::bdecode_node again = lt::bdecode(checked, err);
  if (err)
    abort();
  if (!fixture.state->verifyResume(again, ec) && ec.operation != lt::operation_t::check_resume)
    abort();
  if (fixture.state->pieces().size() != 5 || fixture.state->torrentToManifest().size() != 4)
    abort();
  for (int32_t p = 0; p < 5; ++p)
    if (fixture.state->pieceBytes(p) < 0)
      abort();
  return 0;
}
