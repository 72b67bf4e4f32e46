#pragma once
// The process's crash handler: catches the crash signals on an alternate
// stack, writes a dump and hands it to the report callbacks. After one
// crash report it puts back the actions that were installed before it and
// lets the signal go on to them.
#include <csignal>
#include <climits>

class CrashHandler
{
public:
  // Before the dump of a crash (not of a snapshot).
  using FilterFn = bool (*)(void *context);
  // After the dump; `succeeded` tells whether it was written.
  using DumpFn = bool (*)(const char *dump_folder, const char *dump_id, void *context, bool succeeded);

  // Installs at once; the earlier actions are kept for later.
  CrashHandler(const char *dump_folder, FilterFn filter, DumpFn dump, void *context);
  // Puts the earlier actions back.
  ~CrashHandler();
  CrashHandler(const CrashHandler &) = delete;
  CrashHandler &operator=(const CrashHandler &) = delete;

  // A dump of the calling thread without a crash, then the dump callback.
  // False when it could not be written or another report is running.
  bool writeDumpNow();

private:
  static void onSignal(int sig, siginfo_t *info, void *uc);
  bool report(int sig, const siginfo_t *info, const void *uc);
  void restoreEarlierActions();

  static constexpr int SIGNAL_COUNT = 6;
  char folder[PATH_MAX];
  struct sigaction earlier[SIGNAL_COUNT];
  bool hasEarlier = false;
  FilterFn filter;
  DumpFn dump;
  void *context;
};
