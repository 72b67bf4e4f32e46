#pragma once
// The SDK log as the downloader's tests read it: one entry per line, without
// the separate newline calls of the application sink.
#include <testing/logCapture.h>

#include <string>
#include <vector>

class KavdTestLog : public ErrorLogCapture
{
public:
  KavdTestLog() : ErrorLogCapture(ErrorLogCaptureOptions{false, false}) {}

  // The lines that begin with `prefix`.
  std::vector<std::string> linesStartingWith(const std::string &prefix) const
  {
    std::vector<std::string> out;
    for (const std::string &line : appCalls())
      if (line.rfind(prefix, 0) == 0)
        out.push_back(line);
    return out;
  }
};

// Every line of the log, each ended by a newline (for a failure's message).
inline std::string all_lines(const KavdTestLog &log)
{
  std::string all;
  for (const std::string &line : log.appCalls())
    all += line + "\n";
  return all;
}
