// Per-thread log name. Kept apart from the first log body so the log writer
// can take it over together with the rest of the per-thread log state.
#include <debug/tarsLogThread.h>

static constinit thread_local const char *log_thread_name = nullptr;

void debug_log_set_thread_name(const char *name) { log_thread_name = name; }
const char *debug_log_get_thread_name() { return log_thread_name; }
