#pragma once
// The dump file of a crash or snapshot, written with async-signal-safe
// calls only: "<folder>/<id>.dmp" with the signal, the faulting address,
// the thread, the registers, the backtrace and the memory maps.
#include <csignal>
#include <ucontext.h>

constexpr int CRASH_DUMP_ID_SIZE = 37; // 8-4-4-4-12 hex digits and the zero

// A random (version 4) id from getrandom; from the clock and pid when the
// system has no random bytes to give.
void make_crash_dump_id(char *out);
// "<folder>/<id>.dmp" into `out` (`size` bytes); false when it does not fit.
bool make_crash_dump_path(const char *folder, const char *id, char *out, int size);
// sig 0: a snapshot (no signal details). Whether the whole file was written.
bool write_crash_dump(const char *path, const char *id, int sig, const siginfo_t *info, const ucontext_t *uc);
// Loads what the unwinder needs, so the first backtrace inside a signal
// handler does not have to.
void warm_up_crash_backtrace();
