#pragma once
// Test fixture of the downloader: zip archives written with libzip, as the
// packed files of a manifest hold them. Tests that include it link libzip.
#include <zip.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

struct ZipEntry
{
  std::string name;
  std::string content;
  bool folder = false;
};

// Writes the archive; an archive without entries is written by hand, since
// libzip removes an archive that would be empty.
inline bool write_zip(const std::string &path, const std::vector<ZipEntry> &entries)
{
  if (entries.empty())
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << std::string("PK\x05\x06", 4) << std::string(18, '\0');
    return bool(out);
  }
  int err = 0;
  zip_t *archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  if (!archive)
    return false;
  for (const ZipEntry &e : entries)
  {
    if (e.folder)
    {
      if (zip_dir_add(archive, e.name.c_str(), ZIP_FL_ENC_UTF_8) < 0)
        return zip_discard(archive), false;
      continue;
    }
    zip_source_t *source = zip_source_buffer(archive, e.content.data(), e.content.size(), 0);
    if (!source || zip_file_add(archive, e.name.c_str(), source, ZIP_FL_ENC_UTF_8) < 0)
    {
      zip_source_free(source);
      zip_discard(archive);
      return false;
    }
  }
  return zip_close(archive) == 0;
}

// The archive's bytes, built in `scratch` (a path the test may overwrite);
// empty on failure.
inline std::string zip_bytes(const std::string &scratch, const std::vector<ZipEntry> &entries)
{
  if (!write_zip(scratch, entries))
    return std::string();
  std::ifstream in(scratch, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
