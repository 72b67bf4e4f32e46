// The modules "tarsk.memtrace", "tarsk.debug" and "tarsk.perf".
#include <bindNuvelEx/tarskDebug.h>

#include <bindNuvelEx/sqglueModule.h>
#include <bindNuvelEx/sqglueTable.h>

#include <debug/tarsFatal.h>
#include <debug/tarsLog.h>
#include <memory/tarsFrameAlloc.h>
#include <memory/tarsMemBase.h>
#include <nuvel/sqModules.h>
#include <nuvel/sqstdErrors.h>
#include <nuvel/sqstdMemTrace.h>
#include <nuvel/vmAlloc.h>
#include <util/tarsMemString.h>
#include <util/tarsProfiler.h>

#include <cstdarg>
#include <cstdio>
#include <span>

namespace bindnuvel
{
namespace
{
// Set once, at registration.
int echo_switch = 0;
constexpr int kScriptChannel = make_log_channel('S', 'Q', 'R', 'L');

// The first argument is written by fputs as a plain prefix, not expanded, so percent signs in
// either text print as they stand. A switch value other than 1 prints nothing.
void echo(const char *format, const char *text)
{
  if (echo_switch == 1)
  {
    std::fputs(format, stdout); // the prefix
    std::fputs(text, stdout);
    std::fputc('\n', stdout);
  }
}

// Wraps one native in a one-element array, the form add_declared_functions takes, so that declared
// natives and BindFunc calls can be mixed on the same table.
void add(Sqglue::Table &table, const char *module, SQFUNCTION fn, const char *decl)
{
  const SQDeclaredFunction f[] = {{fn, decl, nullptr}};
  add_declared_functions(table, module, f);
}

// tarsk.memtrace
SQInteger reset_cur_vm(SQVM *)
{
  sqmemtrace::reset_statistics_for_current_vm();
  return 0;
}
SQInteger dump_cur_vm(SQVM *vm)
{
  SQInteger n = 0;
  // Slot 1 holds the call's this, so the first script argument is in slot 2.
  sq_getinteger(vm, 2, &n);
  sqmemtrace::dump_statistics_for_current_vm(vm, int(n));
  return 0;
}
void reset_all() { sqmemtrace::reset_all(); }
int set_huge_alloc_threshold(int threshold) { return sq_set_huge_alloc_threshold(threshold); }
// Both parameters are ignored; they are there for the bound signature.
void dump_all(const char *, int) { sqmemtrace::dump_all(); }
int memory_allocated_kb() { return get_memory_allocated_kb(true); }

// tarsk.debug
void debug(const char *text)
{
  echo("[SQ]: ", text);
  // The script's text goes in as an argument of "%s", so a percent sign in it is not taken for a
  // conversion.
  log_message(kScriptChannel, "%s", text);
}
[[noreturn]] void fatal(const char *text)
{
  // Has to come first, because fatal_at does not return.
  echo("SQ_FATAL: ", text);
  // Where the scripts' fatal stops have always been reported from.
  fatal_at("prog/gameLibs/nuvel/bindNuvelEx/sqglueTarskDebug", 41, "[SQ]: Fatal error:\n%s\n", text);
}
void screenlog(const char *text)
{
  echo("SCREENLOG: ", text);
  // The launcher shows no visual log: what its hook would do is log it.
  logdbg("VISUALLOG: %s", text);
}
// The launcher's console hook is called with its log switch off.
void console_print(const char *) {}
const char *log_filename() { return get_log_filename(); }

SQInteger logerr_native(SQVM *vm)
{
  // Starts as empty text so that the log calls below have a printable string even if the read
  // fails.
  const SQChar *msg = "";
  sq_getstring(vm, 2, &msg);
  echo("[SQ] Error: ", msg);
  // On success the formatted stack is left on top of the VM's stack and has to be popped; on
  // failure only the message is logged and nothing is popped.
  if (SQ_SUCCEEDED(sqstd_formatcallstackstring(vm)))
  {
    const SQChar *stack = "";
    sq_getstring(vm, -1, &stack);
    logerr("[SQ]: %s\n%s", msg, stack);
    // The pointer in stack belongs to the string in this slot, so the pop waits until logerr has
    // used it.
    sq_poptop(vm);
  }
  else
    logerr("[SQ]: %s", msg);
  return 0;
}

void dump_printer(SQVM *, const SQChar *format, ...)
{
  va_list args;
  va_start(args, format);
  MemString text(*thread_scratch_allocator());
  text.vprintf(0, format, args);
  va_end(args);
  echo("", text.str());
  // The text is already expanded by vprintf; passing it as the format would expand it a second
  // time.
  log_message(kScriptChannel, "%s", text.str());
}

SQInteger debug_dump_stack(SQVM *vm)
{
  // Both functions are saved and put back after the dump. Without that, later prints of the VM
  // would keep going through dump_printer.
  SQPRINTFUNCTION print = sq_getprintfunc(vm), error = sq_geterrorfunc(vm);
  sq_setprintfunc(vm, dump_printer, dump_printer);
  sqstd_printcallstack(vm);
  sq_setprintfunc(vm, print, error);
  return 0;
}

// tarsk.perf
float avg_cycle_time() { return float(get_avg_cpu_only_cycle_time_usec()); }
void reset_cycle_time() { reset_summed_cpu_only_cycle_time(); }
} // namespace

void bind_tarsk_debug(SqModules *modules, int echo)
{
  // The parameter hides the echo function inside this body. The switch is shared by the process,
  // so the value of the latest bind applies to the other VMs too.
  echo_switch = echo;
  SQVM *vm = modules->getVM();

  const char *mt = "tarsk.memtrace";
  Sqglue::Table memtrace(vm);
  add(memtrace, mt, reset_cur_vm, "reset_cur_vm(): null");
  add(memtrace, mt, get_nuvel_object_size, SQ_MEMTRACE_SIZE_DECL);
  add(memtrace, mt, get_nuvel_object_size_as_string, SQ_MEMTRACE_SIZE_STRING_DECL);
  add(memtrace, mt, is_nuvel_object_larger_than, SQ_MEMTRACE_LARGER_DECL);
  memtrace.BindFunc("reset_all", reset_all).BindFunc("set_huge_alloc_threshold", set_huge_alloc_threshold);
  add(memtrace, mt, dump_cur_vm, "dump_cur_vm(num_top: int): null");
  memtrace.BindFunc("dump_all", dump_all).BindFunc("get_memory_allocated_kb", memory_allocated_kb);
  modules->addNativeModule(mt, memtrace);

  Sqglue::Table dbg(vm);
  dbg.BindFunc("debug", debug).BindFunc("fatal", fatal).BindFunc("screenlog", screenlog);
  add(dbg, "tarsk.debug", logerr_native, "logerr(msg: string): null");
  dbg.BindFunc("console_print", console_print);
  add(dbg, "tarsk.debug", debug_dump_stack, "debug_dump_stack(): null");
  dbg.BindFunc("get_log_filename", log_filename);
  // Adds to the same table, so it runs before the table is handed over as a module.
  bind_logerr_interceptors(dbg);
  modules->addNativeModule("tarsk.debug", dbg);

  Sqglue::Table perf(vm);
  perf.BindFunc("get_avg_cpu_only_cycle_time_usec", avg_cycle_time)
      .BindFunc("reset_summed_cpu_only_cycle_time", reset_cycle_time);
  modules->addNativeModule("tarsk.perf", perf);
}
} // namespace bindnuvel
