#pragma once
// The script modules "tarsk.memtrace" (memory diagnostics of script
// values), "tarsk.debug" (logging from scripts, fatal stops, call-stack
// dumps, the log file name, log-error interceptors) and "tarsk.perf", and
// the log-error interceptors behind "tarsk.debug".
//
// Interceptors: scripts register a handler with a list of tags (substrings);
// once install_logerr_interceptors put the hook into the log path, every
// error line containing a tag queues a delayed call of the handler (tag,
// line, time in ms) on the main thread. An interceptor is called at most
// once per line and stops the hook installed before this one for that
// line; a monitor is called once per matching tag. The line is written
// either way. The list is shared by every VM; a mutex guards it, held by the
// hook only while matching and copying (no handler runs under it, and no
// script object is touched by a logging thread).
#include <util/tarsSafeArg.h>

#include <nuvel/nuvel.h>

class SqModules;

namespace Sqglue
{
class Table;
}

namespace bindnuvel
{
// Registers the three modules. With echo 1, debug, fatal, screenlog,
// logerr and the stack dump also print to standard output.
void bind_tarsk_debug(SqModules *modules, int echo);

// The four interceptor functions of "tarsk.debug", added to its table.
void bind_logerr_interceptors(Sqglue::Table &table);
// Puts on_debug_log into the log path, keeping the interceptor before it.
void install_logerr_interceptors();
int on_debug_log(int level, const char *format, const SafeArg *args, int count, const char *context_file,
                 int context_line);
// Releases every registration whose handler belongs to the VM; the VM's
// owner calls it before closing the VM, so no queued call or later release
// reaches a VM that is gone.
void clear_logerr_interceptors_of_vm(SQVM *vm);
// Releases every registration and empties the list (and takes the hook out
// again when it is still the installed one). Registrations of a VM closed
// without clear_logerr_interceptors_of_vm must not remain; at process exit
// nothing is released into any VM.
void shutdown_logerr_interceptors();
} // namespace bindnuvel
