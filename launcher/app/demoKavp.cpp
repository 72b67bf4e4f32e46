// demo_kavp: writes the signed package manifest of a game folder for the
// demo world (scripts/demo), as the maker's build machine would: every file
// below the folder, in name order, in a format 2 manifest with real piece
// hashes, signed over everything but its "sign" entry.
//   demo_kavp <files folder> <project> <version> <torrent name> <private key.pem> <out.kavp>
// Paths inside the manifest are relative to the files folder; nothing outside
// it is read, and links are not followed.
#include "../../client_sdk/downloader/testkit/kavpWriter.h"

#include <launcher/signatures.h>

#include <kav/kavFiles.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

namespace fs = std::filesystem;

namespace
{
bool read_whole(const fs::path &path, std::string &out)
{
  std::ifstream in(path, std::ios::binary);
  if (!in)
    return false;
  std::ostringstream text;
  text << in.rdbuf();
  out = text.str();
  return bool(in) || in.eof();
}
} // namespace

int main(int argc, char **argv)
{
  if (argc != 7)
  {
    fprintf(stderr, "usage: %s <files folder> <project> <version> <torrent name> <private key.pem> <out.kavp>\n",
      argv[0]);
    return 2;
  }
  const fs::path root = argv[1];
  KavpTestManifest manifest;
  manifest.project = argv[2];
  manifest.version = argv[3];
  manifest.name = argv[4];
  manifest.folder = argv[4];
  manifest.pieceLength = 65536;

  std::vector<fs::path> files;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec))
    if (it->is_regular_file(ec) && !it->is_symlink(ec))
      files.push_back(it->path());
  if (ec || files.empty())
  {
    fprintf(stderr, "demo_kavp: no files below %s\n", root.c_str());
    return 1;
  }
  std::sort(files.begin(), files.end());
  for (const fs::path &file : files)
  {
    std::string content;
    if (!read_whole(file, content))
    {
      fprintf(stderr, "demo_kavp: couldn't read %s\n", file.c_str());
      return 1;
    }
    manifest.files.emplace_back(fs::relative(file, root).generic_string(), std::move(content));
  }

  const std::string unsigned_bytes = manifest.bytes();
  std::vector<uint8_t> signature;
  if (!sign_kavp_bytes(std::vector<uint8_t>(unsigned_bytes.begin(), unsigned_bytes.end()), argv[5], signature))
  {
    fprintf(stderr, "demo_kavp: couldn't sign with %s\n", argv[5]);
    return 1;
  }
  manifest.sections["sign"] = std::string(signature.begin(), signature.end());
  if (!kav_write_file(KavPath(argv[6]), manifest.bytes()))
  {
    fprintf(stderr, "demo_kavp: couldn't write %s\n", argv[6]);
    return 1;
  }
  printf("%s %s: %zu files\n", argv[6], manifest.version.c_str(), manifest.files.size());
  return 0;
}
