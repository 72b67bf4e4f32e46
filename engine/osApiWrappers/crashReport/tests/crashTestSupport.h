#pragma once
// A stand-in reporter program and helpers for the crash-report tests. The
// stub is a shell script that records its argv, NUL-separated, in
// "<dir>/argv" (written aside and renamed, so a reader never sees half).
#include <testing/testDir.h>
#include "../../tests/testWait.h"
#include <debug/tarsCrashReport.h>
#include <testing/crashDumps.h>

#include <string>
#include <sys/stat.h>
#include <vector>

inline std::string write_stub_reporter(const std::string &dir)
{
  std::string path = dir + "/bpreport";
  write_file(path, "#!/bin/sh\nprintf '%s\\0' \"$0\" \"$@\" > '" + dir + "/argv.part' && mv '" + dir + "/argv.part' '" +
                     dir + "/argv'\n");
  chmod(path.c_str(), 0755);
  return path;
}

// The argv the stub recorded; empty when it did not run within the wait.
inline std::vector<std::string> recorded_argv(const std::string &dir, int limit_ms = 30000)
{
  std::vector<std::string> args;
  if (!eventually([&] { return path_exists(dir + "/argv"); }, limit_ms))
    return args;
  return split_recorded_args(read_file(dir + "/argv"));
}

// The value after `option` in `args`, "" when absent.
inline std::string value_of(const std::vector<std::string> &args, const std::string &option)
{
  return recorded_value_of(args, option);
}

// A configuration that reports into `dir` with the stub (or `reporter`).
inline CrashReportConfig stub_config(const std::string &dir, const std::string &reporter)
{
  CrashReportConfig c;
  c.dumpFolder = dir.c_str();
  c.reporterPath = reporter.c_str();
  c.crashType = "Exception";
  c.userAgent = "KLV";
  c.language = "en-US";
  c.logPath = (dir + "/launcher.log").c_str();
  return c;
}

inline void start_reporting(CrashReportConfig config, CrashReportInfo info = CrashReportInfo(true))
{
  init_crash_reporting(info, config);
}
