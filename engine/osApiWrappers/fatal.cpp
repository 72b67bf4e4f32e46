// The fatal path: one report, the hooks, the quit callbacks and exit 1.
#include <debug/tarsFatal.h>
#include <debug/tarsLog.h>
#include <osApiWrappers/tarsCritSec.h>
#include "fatalInternal.h"
#include "logInternal.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

namespace
{
constinit std::atomic<int> crash_flag{0};

constinit std::atomic<fatal_pre_hook_t> pre_hook{nullptr};
constinit std::atomic<fatal_hook_t> fatal_hook{nullptr};
constinit std::atomic<fatal_message_box_hook_t> message_box_hook{nullptr};

CriticalSection quit_critical_section;
constinit std::atomic<bool> quit_critical_section_created{false};

// Process-wide stack of the hooks being run, so a hook that fails fatally
// inside itself is skipped on the way out. Only the fatal and quit paths use
// it, and the quit critical section serialises those.
constexpr int GUARD_SLOTS = 16;
struct HookGuard
{
  const void *stack[GUARD_SLOTS];
  int64_t depth;
};
constinit HookGuard hook_guard{};

struct FatalContext
{
  const char *file;
  int line;
  void *stack[64];
  int stackCount;
  CallStackExtraText secondary;
};
constinit thread_local FatalContext fatal_context{"<unknown>", 0, {}, 0, {}};

__attribute__((noinline)) void record_call_stack()
{
  // Leaves out get_call_stack and this function.
  fatal_context.stackCount = get_call_stack(fatal_context.stack, 64, 2);
}
} // namespace

// Whether the hook was entered (false when null or already running).
template <typename F>
static bool guarded_call(const void *hook, F &&call)
{
  if (!hook)
    return false;
  int64_t below = hook_guard.depth;
  bool running = false;
  for (int64_t i = 0; i < below && i < GUARD_SLOTS; i++)
    running |= hook_guard.stack[i] == hook;
  if (below < GUARD_SLOTS)
    hook_guard.stack[below] = hook;
  hook_guard.depth++;
  if (!running)
    call();
  if (hook_guard.depth <= GUARD_SLOTS && hook_guard.stack[hook_guard.depth - 1] == hook)
    hook_guard.stack[hook_guard.depth - 1] = nullptr;
  hook_guard.depth--;
  return !running;
}

void run_guarded_quit_hook(quit_hook_t fn)
{
  guarded_call(reinterpret_cast<const void *>(fn), [fn] { fn(); });
}

void set_fatal_pre_hook(fatal_pre_hook_t fn) { pre_hook.store(fn); }
fatal_pre_hook_t get_fatal_pre_hook() { return pre_hook.load(); }
void set_fatal_hook(fatal_hook_t fn) { fatal_hook.store(fn); }
void set_fatal_message_box_hook(fatal_message_box_hook_t fn) { message_box_hook.store(fn); }

bool is_crash_flag_set() { return crash_flag.load() != 0; }
bool set_crash_flag() { return crash_flag.exchange(1) != 0; }

void set_fatal_secondary_stack(CallStackExtraText producer) { fatal_context.secondary = producer; }

void init_quit_critical_section()
{
  if (quit_critical_section_created.load())
    return;
  create_critical_section(&quit_critical_section, "quitcrit");
  quit_critical_section_created.store(true);
}

void fatal_error_at(const char *source_file, int line, const char *format, const SafeArg *args, int count)
{
  if (source_file && line >= 0)
  {
    fatal_context.file = strip_leading_path_steps(source_file);
    fatal_context.line = line;
  }
  record_call_stack();
  fatal_handler(format, args, count);
}

void fatal_error(const char *format, ...)
{
  record_call_stack();
  va_list args;
  va_start(args, format);
  fatal_handler(format, SafeArg::from_va_list(&args), -1);
}

void fatal_handler(const char *format, const SafeArg *args, int count)
{
  set_crash_flag();
  bool have_section = quit_critical_section_created.load();
  if (have_section && !try_enter_critical_section(&quit_critical_section))
  {
    logdbg("%s", "enter_quit_critsec");
    // Held for good by the first failing thread: this one waits until exit.
    enter_critical_section(&quit_critical_section);
  }
  flush_debug_logs();
  if (fatal_pre_hook_t fn = pre_hook.load())
    guarded_call(reinterpret_cast<const void *>(fn), [fn] { fn(); });

  char message[4096];
  format_args_to_buffer(message, sizeof(message), format ? format : "", args, count);
  char stack_text[8192];
  call_stack_to_buffer(stack_text, sizeof(stack_text), fatal_context.stack, fatal_context.stackCount,
    fatal_context.secondary);

  log_message(LOGLEVEL_FATAL, "FATAL ERROR:\n%s,%d:\n    %s\n%s", fatal_context.file, fatal_context.line,
    (const char *)message, (const char *)stack_text);
  flush_debug_logs();

  if (fatal_hook_t fn = fatal_hook.load())
  {
    bool reported = true;
    bool ran = guarded_call(reinterpret_cast<const void *>(fn),
      [&] { reported = fn(message, stack_text, fatal_context.file, fatal_context.line); });
    // No report written: another failing thread may try.
    if (ran && !reported && have_section)
      leave_critical_section(&quit_critical_section);
  }
  run_quit_callbacks();
  flush_debug_logs();
  if (fatal_message_box_hook_t fn = message_box_hook.load())
    guarded_call(reinterpret_cast<const void *>(fn), [&] { fn("FATAL ERROR", message, stack_text); });
  exit_with_code(1);
}
