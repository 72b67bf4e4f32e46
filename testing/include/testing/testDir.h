#pragma once
// Temporary folders and file helpers for tests. A SharedTestDir is the same
// folder in a test and in its death-test children: a "threadsafe" death test
// runs the test body again in a new process, which finds the folder through
// an environment variable the parent set.
#include <gtest/gtest.h>
#include <testing/envScope.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

inline std::string make_temp_dir()
{
  std::string tmpl = (std::filesystem::temp_directory_path() / "kelvarn_test_XXXXXX").string();
  char *p = mkdtemp(tmpl.data());
  EXPECT_NE(p, nullptr);
  return tmpl;
}

inline std::string read_file(const std::string &path)
{
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

inline void write_file(const std::string &path, const std::string &text)
{
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << text;
}

inline bool path_exists(const std::string &path) { return std::filesystem::exists(path); }

inline int count_of(const std::string &text, const std::string &part)
{
  int n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
    n++;
  return n;
}

inline std::string self_exe_name()
{
  return std::filesystem::read_symlink("/proc/self/exe").filename().string();
}

class SharedTestDir
{
public:
  explicit SharedTestDir(const std::string &key) : var("KELVARN_TEST_DIR_" + key)
  {
    if (const char *p = getenv(var.c_str()))
      path = p;
    else
    {
      path = make_temp_dir();
      setenv(var.c_str(), path.c_str(), 1);
      owner = true;
    }
  }
  ~SharedTestDir()
  {
    if (!owner)
      return;
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
    unsetenv(var.c_str());
  }
  SharedTestDir(const SharedTestDir &) = delete;
  SharedTestDir &operator=(const SharedTestDir &) = delete;

  std::string file(const std::string &name) const { return path + "/" + name; }

  std::string path;

private:
  std::string var;
  bool owner = false;
};

// A folder for one test in this process only.
class TempDir
{
public:
  TempDir() : path(make_temp_dir()) {}
  ~TempDir()
  {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;
  std::string file(const std::string &name) const { return path + "/" + name; }
  std::string path;
};

