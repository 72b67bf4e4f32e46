#pragma once
// Runs a python3 script with the libtorrent module (python3-libtorrent), the
// independent reference that torrent and manifest tests check against.
#include <cstdio>
#include <cstdlib>
#include <string>

// The script's output (stdout and stderr), or empty when no python3 can
// import libtorrent.
inline std::string run_python_with_libtorrent(const std::string &script_path, const std::string &arg)
{
  for (const char *python : {"/usr/bin/python3", "python3"})
  {
    const std::string probe = std::string(python) + " -c 'import libtorrent' >/dev/null 2>&1";
    if (std::system(probe.c_str()) != 0)
      continue;
    const std::string command = std::string(python) + " '" + script_path + "' '" + arg + "' 2>&1";
    FILE *pipe = popen(command.c_str(), "r");
    if (!pipe)
      return std::string();
    std::string out;
    char buf[512];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), pipe)) > 0)
      out.append(buf, n);
    pclose(pipe);
    return out;
  }
  return std::string();
}
