#pragma once
// The calling thread's name as the log shows it in its thread headers. The
// text is owned by the caller and must outlive its use; null clears it.
void debug_log_set_thread_name(const char *name);
const char *debug_log_get_thread_name();
