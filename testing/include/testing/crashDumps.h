#pragma once
// What a crashed child left behind: the dump files in a folder and the dump
// the crash hint of its log names.
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

// The dump files ("<id>.dmp") in `dir`.
inline std::vector<std::string> crash_dump_files(const std::string &dir)
{
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto &e : std::filesystem::directory_iterator(dir, ec))
    if (e.path().extension() == ".dmp")
      out.push_back(e.path().string());
  return out;
}

// The file the crash hint in `log` names, "" when the log holds no hint.
inline std::string hinted_crash_dump(const std::string &log)
{
  const std::string hint = "[E]  see crash log in ";
  size_t at = log.find(hint);
  if (at == std::string::npos)
    return "";
  at += hint.size();
  return log.substr(at, log.find('\n', at) - at);
}
