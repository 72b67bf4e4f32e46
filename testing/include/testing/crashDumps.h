#pragma once
// What a crashed child left behind: the dump files in a folder, the dump
// the crash hint of its log names, and the arguments a reporter recorded.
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

// The arguments a reporter recorded, each followed by a NUL byte.
inline std::vector<std::string> split_recorded_args(const std::string &raw)
{
  std::vector<std::string> args;
  size_t start = 0;
  for (size_t i = 0; i < raw.size(); i++)
    if (raw[i] == 0)
    {
      args.push_back(raw.substr(start, i - start));
      start = i + 1;
    }
  return args;
}

// The value after `option` in `args`, `absent` when there is none.
inline std::string recorded_value_of(const std::vector<std::string> &args, const std::string &option,
  const std::string &absent = "")
{
  for (size_t i = 0; i + 1 < args.size(); i++)
    if (args[i] == option)
      return args[i + 1];
  return absent;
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
