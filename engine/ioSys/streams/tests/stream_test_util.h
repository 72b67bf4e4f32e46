#pragma once
#include <ioSys/tarsGenIo.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

// A fresh folder per test, removed with everything in it.
struct TempDir
{
  std::string path;
  TempDir()
  {
    const char *base = getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/kelvarn_streams_XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data()))
      path = buf.data();
  }
  ~TempDir()
  {
    std::error_code ec;
    if (!path.empty())
      std::filesystem::remove_all(path, ec);
  }
  std::string file(const char *name) const { return path + "/" + name; }
};

inline void write_file(const std::string &path, const std::string &bytes)
{
  std::ofstream(path, std::ios::binary) << bytes;
}

inline std::string read_file(const std::string &path)
{
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// Bytes that do not repeat quickly, so shifted or dropped data shows.
inline std::vector<uint8_t> pattern_bytes(size_t n, uint32_t seed = 1)
{
  std::vector<uint8_t> v(n);
  uint32_t x = seed * 2654435761u + 1;
  for (auto &b : v)
  {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = uint8_t(x);
  }
  return v;
}

// Runs `fn` and returns the message of the stream exception it throws
// ("" when it throws none), storing its offset.
template <typename E, typename F>
std::string thrown_message(F &&fn, int *offset = nullptr)
{
  try
  {
    fn();
  }
  catch (const E &e)
  {
    if (offset)
      *offset = e.fileOffset;
    return e.message;
  }
  return "";
}
#define SAVE_ERROR(expr, ...) thrown_message<IGenSave::SaveException>([&] { expr; } __VA_OPT__(, ) __VA_ARGS__)
#define LOAD_ERROR(expr, ...) thrown_message<IGenLoad::LoadException>([&] { expr; } __VA_OPT__(, ) __VA_ARGS__)
