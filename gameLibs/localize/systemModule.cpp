// The module "tarsk.system".
#include <localize/systemModule.h>

#include <nuvelDataBlock/nuvelDataBlock.h>

#include <bindNuvelEx/sqglueArgs.h>
#include <bindNuvelEx/sqglueClass.h>
#include <bindNuvelEx/sqglueModule.h>
#include <bindNuvelEx/sqglueTable.h>
#include <debug/tarsLog.h>
#include <nuvel/baseLib.h>
#include <ioSys/tarsDataBlock.h>
#include <nuvel/sqModules.h>
#include <osApiWrappers/tarsDesktop.h>
#include <startup/tarsArgv.h>
#include <startup/tarsSettings.h>
#include <util/tarsSecretFields.h>

#include <atomic>
#include <cstring>
#include <string>

namespace bindnuvel
{
namespace
{
// Gives scripts access to the running program: its settings, command line, log directory, screen,
// message boxes, window title and exit. What depends on the host goes through function pointers
// that the host installs with the setters near the end. They are atomic and start out null, and
// each native that uses one has its own answer for that case. bind_tarsk_system fills the module
// table once, including a masked, frozen copy of the command line.
std::atomic<sq_exit_function_t> exit_fn{nullptr};
std::atomic<primary_screen_query_t> screen_query{nullptr};
std::atomic<script_message_box_t> message_box_fn{nullptr};
// The negation of the switch, so that it starts on.
std::atomic<bool> not_in_background{false};

// Secret option values (a password or login on the command line) never
// reach scripts, and through them logs and pages.
const char *shown_value(const char *name, const char *value)
{
  // A null value passes through unmasked, so callers can still tell an absent option from a hidden
  // one.
  return value && is_secret_field_name(name) ? "***" : value;
}

// "-password:x" as a whole argument: the value after ':' or '=' masked.
std::string shown_argument(const char *arg)
{
  const char *p = arg;
  while (*p == '-' || *p == '/')
    ++p;
  const char *sep = std::strpbrk(p, ":=");
  // An argument without a leading dash or slash, without a separator or with an ordinary name is
  // returned unchanged.
  if (p == arg || !sep || !is_secret_field_name(std::string(p, size_t(sep - p))))
    return arg;
  // Keeps everything up to and including the separator: for "-password:x" that is the first ten
  // characters, giving "-password:***".
  return std::string(arg, size_t(sep - arg + 1)) + "***";
}

SQInteger settings(SQVM *vm)
{
  // The accessor is itself a pointer that may be null, so it is tested before the call.
  DataBlock *blk = dgs_get_settings ? dgs_get_settings() : nullptr;
  // Without the DataBlock class in this VM there is nothing to show it as.
  if (!blk || Sqglue::ClassType<DataBlock>::GetClassObject(vm).IsNull())
  {
    sq_pushnull(vm);
    return 1;
  }
  return SQ_SUCCEEDED(push_native_datablock(vm, blk)) ? 1 : -1;
}

void exit_script(int code)
{
  // The pointer is loaded once, so the one tested is the one called even if the host changes it
  // meanwhile. Without a hook the script simply runs on.
  if (sq_exit_function_t fn = exit_fn.load())
    fn(code);
  else
    logerr("tarsk.system.exit(%d) called but sq_exit_function_ptr not set", code);
}

SQInteger arg_value(SQVM *vm)
{
  const SQChar *name = nullptr;
  if (!Sqglue::CheckStringArg(vm, 2) || SQ_FAILED(sq_getstring(vm, 2, &name)))
    return -1;
  int index = 1;
  const char *value = shown_value(name, get_argv_value(name, index));
  if (value)
    sq_pushstring(vm, value, -1);
  else
    sq_pushnull(vm);
  return 1;
}

SQInteger all_arg_values(SQVM *vm)
{
  const SQChar *name = nullptr;
  sq_getstring(vm, 2, &name);
  sq_newarray(vm, 0);
  // The loop has no increment of its own: it relies on get_argv_value to move index past each
  // match and to return null after the last.
  for (int index = 1;;)
  {
    const char *value = get_argv_value(name, index);
    if (!value)
      break;
    // Masking comes after the null test, so a hidden value still counts as an element.
    sq_pushstring(vm, shown_value(name, value), -1);
    sq_arrayappend(vm, -2);
  }
  return 1;
}

std::string log_directory()
{
  const char *dir = get_log_directory();
  std::string out = dir ? dir : "";
  // The result ends in a slash, so scripts can append a file name directly; "logs" becomes
  // "logs/".
  if (out.empty() || out.back() != '/')
    out += '/';
  return out;
}

// Expects the table on top of the stack. With key and value pushed it sits at -3, and sq_newslot
// pops both again.
void set_slot_float(SQVM *vm, const char *key, double v)
{
  sq_pushstring(vm, key, -1);
  sq_pushfloat(vm, SQFloat(float(v)));
  sq_newslot(vm, -3, SQBool(0));
}

SQInteger screen_info(SQVM *vm)
{
  double w = 0, h = 0, scale = 0;
  primary_screen_query_t query = screen_query.load();
  // Requiring positive sizes and scale keeps the divisions below from dividing by zero.
  if (!query || !query(w, h, scale) || scale <= 0 || w <= 0 || h <= 0)
    return sq_throwerror(vm, "MacOSX: Cannot get the main screen");
  // The query gives pixels and a scale. For a width of 2880 at scale 2 the physical width is 1440,
  // and horizDpi is 2880 * 39.37 / 1440 = 78.74, in effect the scale times 39.37.
  double phys_w = w / scale, phys_h = h / scale;
  double pix_w = phys_w * scale, pix_h = phys_h * scale;
  // Widened from single precision on purpose of value: a plain double 39.37 would differ in its
  // last digits.
  const double k = double(39.37f);
  sq_newtable(vm);
  set_slot_float(vm, "horizDpi", pix_w * k / phys_w);
  set_slot_float(vm, "vertDpi", pix_h * k / phys_h);
  set_slot_float(vm, "physWidth", phys_w);
  set_slot_float(vm, "physHeight", phys_h);
  set_slot_float(vm, "pixelsWidth", pix_w);
  set_slot_float(vm, "pixelsHeight", pix_h);
  return 1;
}

SQInteger message_box(SQVM *vm)
{
  const SQChar *text = nullptr, *caption = nullptr;
  sq_getstring(vm, 2, &text);
  sq_getstring(vm, 3, &caption);
  // Flags left out by the script count as 0.
  SQInteger flags = 0;
  if (sq_gettop(vm) >= 4)
    sq_getinteger(vm, 4, &flags);
  script_message_box_t fn = message_box_fn.load();
  if (fn)
  {
    sq_pushinteger(vm, fn(text, caption, int(flags)));
    return 1;
  }
  // No window to show it in: the first button, as a headless box answers.
  logwarn("message_box without a display: '%s': %s -> button 1", caption, text);
  sq_pushinteger(vm, 1);
  return 1;
}

// The engine's title service, which the window shell serves.
void set_title(const char *title) { set_window_title_utf8(title); }

void set_background(SQVM *vm)
{
  SQUnsignedInteger truth = 0;
  // Goes by truthiness, so the script need not pass a strict bool.
  sq_tobool(vm, 2, &truth);
  not_in_background = truth == 0;
}
SQInteger set_run_in_background(SQVM *vm)
{
  set_background(vm);
  return 0;
}
bool get_run_in_background() { return !not_in_background; }

const SQDeclaredFunction kArgs[] = {
  {all_arg_values, "get_all_arg_values_by_name(name: string): array|null",
   "returns null or list [value1, value2,...] of all command line arguments provided in -name:value1 -name2:value2"},
  {screen_info, "get_primary_screen_info(): table", nullptr},
  {message_box, "message_box(text: string, caption: string, [flags: int]): int", nullptr},
};

// A native of a fixed parameter count (with `this`) in the table.
void add_native(const Sqglue::Table &t, const char *name, SQFUNCTION fn, SQInteger nparams)
{
  Sqglue::detail::set_class_native(t.GetVM(), t.GetObject(), name, fn, nparams);
}
} // namespace

// Passing null to one of these setters removes the hook and brings back the fallback of the native
// that uses it.
void set_sq_exit_function_ptr(sq_exit_function_t fn) { exit_fn = fn; }
void set_primary_screen_query(primary_screen_query_t fn) { screen_query = fn; }
void set_script_message_box(script_message_box_t fn) { message_box_fn = fn; }

void bind_tarsk_system(SqModules *modules)
{
  SQVM *vm = modules->getVM();
  Sqglue::Table t(vm);
  add_native(t, "dgs_get_settings", &settings, 1);
  t.BindFunc("exit", &exit_script);
  add_native(t, "get_arg_value_by_name", &arg_value, 2);
  t.BindFunc("get_log_directory", &log_directory);
  add_declared_functions(t, "tarsk.system", kArgs);
  t.BindFunc("set_app_window_title", &set_title);
  add_native(t, "set_run_in_background", &set_run_in_background, 2);
  t.BindFunc("get_run_in_background", &get_run_in_background);

  sq_newarray(vm, 0);
  for (int i = 0; i < saved_argc(); ++i)
  {
    // The first entry, by convention the program path, is taken as it is; the others go through
    // the masking.
    std::string arg = i ? shown_argument(saved_argv()[i]) : saved_argv()[i];
    sq_pushstring(vm, arg.data(), SQInteger(arg.size()));
    sq_arrayappend(vm, -2);
  }
  sq_freeze(vm, -1); // scripts cannot assign to it
  Sqglue::Object argv = Sqglue::Object::FromStack(vm, -1);
  // sq_freeze leaves its result above the array, so two values come off, and only after the object
  // handle has been taken.
  sq_pop(vm, 2);
  t.SetValueObject("argv", argv);
  t.SetValueInt("DBGLEVEL", 0);
  // The slot is created by hand to hold null, so the name exists and a script can read it without
  // an error.
  sq_pushobject(vm, t.GetObject());
  sq_pushstring(vm, "SANITIZER", -1);
  sq_pushnull(vm);
  sq_newslot(vm, -3, SQBool(0));
  sq_poptop(vm);
  t.SetValueInt("ARCH_BITS", 64);
  struct Constant
  {
    const char *name;
    int value;
  };
  // The numbers form separate fields that a script can combine: MB_YES_NO, MB_DEF_BUTTON_2 and
  // MB_ICON_WARNING give 2 + 16 + 512 = 530. Within the icon field the values are not single bits,
  // since 768 is 256 + 512, so that field has to be compared as a whole.
  static const Constant kConstants[] = {
    {"MB_OK", 0}, {"MB_OK_CANCEL", 1}, {"MB_YES_NO", 2}, {"MB_RETRY_CANCEL", 3}, {"MB_ABORT_RETRY_IGNORE", 4},
    {"MB_YES_NO_CANCEL", 5}, {"MB_CANCEL_TRY_CONTINUE", 6}, {"MB_DEF_BUTTON_1", 0}, {"MB_DEF_BUTTON_2", 16},
    {"MB_DEF_BUTTON_3", 32}, {"MB_ICON_ERROR", 256}, {"MB_ICON_WARNING", 512}, {"MB_ICON_QUESTION", 768},
    {"MB_ICON_INFORMATION", 1024}, {"MB_TOPMOST", 4096}, {"MB_FOREGROUND", 8192}, {"MB_NATIVE_DLG", 16384},
    {"MB_FAIL", -1}, {"MB_CLOSE", 0}, {"MB_BUTTON_1", 1}, {"MB_BUTTON_2", 2}, {"MB_BUTTON_3", 3},
  };
  for (const Constant &c : kConstants)
    t.SetValueInt(c.name, c.value);
  modules->addNativeModule("tarsk.system", t);
}
} // namespace bindnuvel
