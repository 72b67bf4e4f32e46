#pragma once
// Files the downloader tests write and look at.
#include <kav/kavFiles.h>

#include <sys/stat.h>

#include <cstdint>
#include <fstream>
#include <string>

// The engine's block length: pieces and resume masks count in it.
constexpr int64_t L = 16384;

// Bytes that repeat only every 97, so a piece or block moved or taken from
// elsewhere shows; another seed gives other bytes.
inline std::string pattern(size_t size, char seed)
{
  std::string s(size, '\0');
  for (size_t i = 0; i < size; ++i)
    s[i] = static_cast<char>(seed + static_cast<char>(i % 97));
  return s;
}

// Bytes without a short period, for archive and copy tests.
inline std::string pattern_bytes(size_t size, int seed)
{
  std::string s(size, '\0');
  for (size_t i = 0; i < size; ++i)
    s[i] = char((i * 2654435761u + size_t(seed)) >> 11);
  return s;
}

// Writes a file, making its folders.
inline void put_file(const std::string &path, const std::string &content)
{
  kav_create_folders(KavPath(path).parent());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

// Anything at the path, a link included.
inline bool exists(const std::string &path)
{
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}
