#pragma once
// The reporter program's argument list and its start. The list lives in
// static storage (255 arguments and the terminator, the user id's text in
// 32 bytes), so the crash path allocates nothing.
#include <debug/tarsCrashReport.h>

constexpr int REPORTER_ARGV_SIZE = 256;

// The list for `config` and the dump just written; stops at 255
// arguments, dropping an option and its value together.
const char *const *build_reporter_argv(const CrashReportConfig &config, const char *dump_folder, const char *dump_id);
// Starts the reporter with that list (no search of the program path) and
// does not wait for it. When it cannot be started, the reason goes to the
// standard error stream. The child's id, or -1.
int start_crash_reporter(const CrashReportConfig &config, const char *dump_folder, const char *dump_id);
