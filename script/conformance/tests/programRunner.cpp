/*
 * Runs a script text in a newly opened VM and gathers what it prints, raises or fails to compile
 * with into one string, so that runs can be compared as text. The VM's callbacks find that string
 * through one pointer shared by the whole process, so only one run may be active at a time.
 * Handlers and options are set before the module manager loads the program; the manager goes
 * before the VM closes, and the binding's state goes last. The shape comparison repeats such a run
 * for each combination of switches, while the folder helpers supply programs, modules and expected
 * texts.
 */
#include "programRunner.h"

#include <nuvel/nuvel.h>
#include <nuvel/sqModulesFileAccess.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace
{
constexpr const char *MAIN_FILE = "main.nut";

// The program and the modules it may require.
class ProgramFileAccess final : public ISqModulesFileAccess
{
public:
  explicit ProgramFileAccess(ProgramModules files) : files_(std::move(files)) {}
  void destroy() override {}
  // The name is used as the map's key unchanged, whichever file asks for it, so a script must
  // require a module by its exact file name, extension included.
  void resolveFileName(std::string_view requested, const char *, std::string &resolved) override
  {
    resolved = std::string(requested);
  }
  bool readFile(const std::string &resolved, std::string_view, std::vector<char> &text, std::string &error) override
  {
    auto it = files_.find(resolved);
    if (it == files_.end())
    {
      error = "no file " + resolved;
      return false;
    }
    text.assign(it->second.begin(), it->second.end());
    // The closing zero counts in the vector's size: a source of 10 bytes gives 11.
    text.push_back(0);
    return true;
  }
  void getSearchTargets(std::string_view, bool &native, bool &script) override
  {
    native = true;
    script = true;
  }

private:
  ProgramModules files_;
};

// Where the callbacks append; null outside run_program, and then they write nothing.
std::string *captured = nullptr;

void capture_print(SQVM *, const SQChar *fmt, ...)
{
  va_list args;
  va_start(args, fmt);
  // Measuring uses up args, so the second vsnprintf needs a list of its own.
  va_list again;
  va_copy(again, args);
  int n = std::vsnprintf(nullptr, 0, fmt, args);
  va_end(args);
  if (n > 0 && captured)
  {
    // One byte more for vsnprintf's closing zero, cut off again afterwards: "abc" gives n = 3, a
    // buffer of 4 and a text of 3.
    std::string text(size_t(n) + 1, '\0');
    std::vsnprintf(text.data(), text.size(), fmt, again);
    text.resize(size_t(n));
    *captured += text;
  }
  va_end(again);
}

// The error's text, without the call stack (whose addresses and locals
// would differ between runs).
SQInteger report_error(SQVM *v)
{
  // Slot 1 holds the call's environment and slot 2 the raised value; sq_tostring pushes its text,
  // which is then read from the top.
  const SQChar *text = nullptr;
  if (captured && sq_gettop(v) >= 2 && SQ_SUCCEEDED(sq_tostring(v, 2)) && SQ_SUCCEEDED(sq_getstring(v, -1, &text)))
    *captured += std::string("raised: ") + text + "\n";
  return 0;
}

void report_compile_error(SQVM *, const SQChar *desc, const SQChar *, SQInteger line, SQInteger column,
                          const SQChar *)
{
  if (captured)
    *captured += "compile error " + std::to_string(line) + ":" + std::to_string(column) + ": " + desc + "\n";
}

// withDelegate(table, delegate): the table, its delegate set (scripts have
// no way of their own to give a table a delegate).
SQInteger with_delegate(SQVM *v)
{
  // sq_setdelegate takes the delegate from the top of the stack, hence the copy of slot 3; slot 2
  // is then pushed as the result, so the caller gets the same table back.
  sq_push(v, 3);
  if (SQ_FAILED(sq_setdelegate(v, 2)))
    return -1;
  sq_push(v, 2);
  return 1;
}

void add_test_module(SqModules &manager)
{
  sq_newtable(manager.getVM());
  // Taken before the pop, as until then only the stack holds the new table.
  Sqglue::Object exports = Sqglue::Object::FromStack(manager.getVM(), -1);
  sq_pop(manager.getVM(), 1);
  bind_native_function(exports, "withDelegate", with_delegate, 3, ".tt|o", nullptr, 0, nullptr, true);
  manager.addNativeModule("conformance", exports);
}

// A returned value as text; a value of a reference type by its type only,
// since its default text holds its address, which differs between runs.
std::string result_text(const Sqglue::Object &value)
{
  switch (value.GetType())
  {
    case OT_STRING:
    case OT_INTEGER:
    case OT_FLOAT:
    case OT_BOOL: return std::string(value.ToStringArg().View());
    default: return std::string("(") + IdType2Name(value.GetType()) + ")";
  }
}

// Set only so that calls take the debug loop; it changes nothing but its count.
long hook_events = 0;
void counting_hook(SQVM *, SQInteger, const SQChar *, SQInteger, const SQChar *) { hook_events++; }
} // namespace

std::string shape_name(const ProgramShape &shape)
{
  return std::string(shape.debugLoop ? "debug loop" : "plain loop") + (shape.optimizer ? ", optimiser" : "") +
         (shape.hoisting ? ", hoisting" : "");
}

std::vector<ProgramShape> all_program_shapes()
{
  std::vector<ProgramShape> out;
  // The optimiser's bit is inverted so that 0 gives the default shape, which shape_differences
  // takes as its reference from index 0. For example, 6 gives the plain loop with the optimiser
  // off and hoisting on.
  for (int bits = 0; bits < 8; bits++)
    out.push_back(ProgramShape{(bits & 1) != 0, (bits & 2) == 0, (bits & 4) != 0});
  return out;
}

std::string run_program(const std::string &text, const ProgramShape &shape, const ProgramModules &modules,
                        const ModuleSetup &setup)
{
  std::string output;
  captured = &output;
  SQVM *v = sq_open(1024);
  sq_setprintfunc(v, capture_print, capture_print);
  sq_newclosure(v, report_error, 0);
  sq_seterrorhandler(v);
  sq_setcompilererrorhandler(v, report_compile_error);
  sq_setcompilationoption(v, SQ_COMPILE_OPTION_CLOSURE_HOISTING, shape.hoisting);
  hook_events = 0;
  if (shape.debugLoop)
    sq_setnativedebughook(v, counting_hook);
  // Declared outside the block so that it outlives both the manager and the VM.
  std::unique_ptr<BindingState> binding;
  {
    // One line before the program in every shape, so that messages name
    // the same lines.
    // The same line before every module's text too.
    const char *first = shape.optimizer ? "// optimised\n" : "#disable-optimizer\n";
    ProgramModules files;
    for (const auto &[name, moduleText] : modules)
      files[name] = first + moduleText;
    // Stored after the modules, so the program wins over a module that is also called main.nut.
    files[MAIN_FILE] = first + text;
    // The manager keeps a pointer to this object, so it is declared first and destroyed after it.
    ProgramFileAccess access(std::move(files));
    SqModules manager(v, &access);
    manager.registerTypesLib();
    manager.registerModulesLib();
    manager.registerMathLib();
    manager.registerStringLib();
    manager.registerIoStreamLib();
    manager.registerDebugLib();
    add_test_module(manager);
    if (setup)
      binding = setup(manager);
    Sqglue::Object exports;
    std::string error;
    if (!manager.requireModule(MAIN_FILE, true, SqModules::MAIN_MODULE_NAME, exports, error))
      output += "error: " + error + "\n";
    else if (exports.GetType() != OT_NULL)
      output += "result: " + result_text(exports) + "\n";
    // Dropped before beforeClose, so the program's result no longer keeps alive anything the
    // binding is about to let go.
    exports.Release();
    if (binding)
      binding->beforeClose();
  }
  sq_close(v);
  binding.reset();
  // Cleared only now, so text printed while the VM closes or the binding is destroyed still
  // reaches the output.
  captured = nullptr;
  // A debug shape whose program never reached the debug loop would compare
  // the plain loop with itself.
  if (shape.debugLoop && hook_events == 0)
    output += "(the debug hook was never called)\n";
  return output;
}

std::string shape_differences(const std::string &text, const ProgramModules &modules, const ModuleSetup &setup)
{
  std::vector<ProgramShape> shapes = all_program_shapes();
  std::string reference = run_program(text, shapes[0], modules, setup), out;
  for (size_t i = 1; i < shapes.size(); i++)
  {
    std::string got = run_program(text, shapes[i], modules, setup);
    if (got != reference)
      out += "--- " + shape_name(shapes[0]) + ":\n" + reference + "--- " + shape_name(shapes[i]) + ":\n" + got;
  }
  return out;
}

std::string read_text_file(const std::string &path)
{
  // Binary mode keeps the bytes as they are; a file that can't be opened reads as an empty text,
  // which expected_output relies on.
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::vector<ProgramFile> program_files(const std::string &dir, const std::string &extension)
{
  std::vector<ProgramFile> out;
  // The iterator's order is unspecified, hence the sort below; a folder that doesn't exist makes
  // it throw.
  for (const auto &entry : std::filesystem::directory_iterator(dir))
    if (entry.path().extension() == extension)
      out.push_back({entry.path().filename().string(), read_text_file(entry.path().string())});
  std::sort(out.begin(), out.end(), [](const ProgramFile &a, const ProgramFile &b) { return a.name < b.name; });
  return out;
}

std::string expected_output(const std::string &dir, const ProgramFile &program)
{
  // Only the last extension is cut: "a.b.nut" looks for "a.b.expected".
  std::string stem = program.name.substr(0, program.name.rfind('.'));
  return read_text_file(dir + "/" + stem + ".expected");
}

ProgramModules program_modules(const std::string &dir)
{
  ProgramModules out;
  for (const ProgramFile &f : program_files(dir + "/modules"))
    out[f.name] = f.text;
  return out;
}
