#pragma once
// The module system of one script VM. Script modules are files compiled and
// run once per load generation; what their top-level code returns is cached
// by the file's resolved name. Native modules are exports objects that native
// code registers under a name (addNativeModule), kept sorted by name. Each
// script module runs with a bindings table of its own (the base library,
// require, require_optional, persist, keepref and its identity constants)
// that the compiler resolves as constants; imports at the head of a file add
// to it at compile time.
//
// Single-threaded: everything runs on the VM's thread. The VM must outlive
// the manager.
#include <nuvel/sqModulesFileAccess.h>
#include <nuvel/sqglueFunction.h>

#include <string>
#include <unordered_map>
#include <vector>

namespace SQCompilation
{
struct AstHandle;
struct ImportRecord;
}

class SqModules
{
public:
  struct Module
  {
    std::string fn; // resolved file name, the cache key
    Sqglue::Object exports;
    Sqglue::Object stateStorage; // table behind persist
    Sqglue::Object refHolder;    // array behind keepref
    Sqglue::Object moduleClosure;
    std::string __name__;
  };

  // False refuses the module: "Module '<name>' is forbidden".
  using ModuleFilter = bool (*)(SqModules *modules, const char *name);
  using AstCallback = void (*)(SQVM *vm, SQCompilation::AstHandle *ast, void *user_pointer);
  using BytecodeCallback = void (*)(SQVM *vm, HSQOBJECT closure, void *user_pointer);
  using CompileFileCallback = void (*)(SQVM *vm, const char *resolved_name);
  // A library filling the table at the top of the stack.
  using RegisterLibFunc = SQRESULT (*)(SQVM *vm);

  struct CompilationOptions
  {
    bool raiseError = true;        // compile errors through the VM's compiler handler
    bool doStaticAnalysis = false; // trailing spaces, the analyser, __static_analysis__
  };

  // The name the launcher gives its main script.
  static constexpr const char *MAIN_MODULE_NAME = "__main__";
  // require() of this name answers the sorted native module names.
  static constexpr const char *NATIVE_MODULES_LIST_NAME = "nuvel.native_modules";

  // Registers "types" and "modules"; switches the compiler's syntax
  // warnings off.
  SqModules(SQVM *vm, ISqModulesFileAccess *file_access);
  // Unloads (callbacks told the application is closing), releases every
  // module, then tells the file access to destroy itself.
  ~SqModules();
  SqModules(const SqModules &) = delete;
  SqModules &operator=(const SqModules &) = delete;

  // Loads (or returns the cached) script module. module_name null: the
  // resolved name becomes its __name__. A missing file with must_exist
  // false is success with null exports.
  bool requireModule(const char *requested_name, bool must_exist, const char *module_name, Sqglue::Object &exports,
                     std::string &out_err_msg);
  // A new load generation holding only this module (persist state carries over).
  bool reloadMainModule(const char *requested_name, bool must_exist, const char *module_name,
                        Sqglue::Object &exports, std::string &out_err_msg);
  // A new load generation requiring every module again in its old order;
  // "<file>: <error>\n" per failure.
  bool reloadAllModules(std::string &full_err_msg);
  void getLoadedModules(std::vector<std::string> &out) const;
  // Reopens the static memos of every loaded and running module's code.
  void resetStaticMemos();
  SQVM *getVM() const { return vm; }
  // The loaded module of that resolved name (valid until the next load).
  const Module *findModule(const char *resolved_name) const;
  // Adds the base library's globals to the table.
  void registerBaseLib(const HSQOBJECT &table);

  // Native registry. The first registration of a name stays; "" and null
  // register nothing. Both answer false then.
  bool addNativeModule(const char *name, const Sqglue::Object &exports, const char *doc = nullptr);
  // Null when no module has that name.
  const Sqglue::Object *findNativeModule(const char *name) const;
  // A new array of the registered names, sorted.
  Sqglue::Object getNativeModuleNames() const;

  void registerTypesLib();
  void registerModulesLib();
  void registerMathLib();
  void registerStringLib();
  void registerSystemLib();
  void registerDateTimeLib();
  void registerDebugLib();
  void registerAsyncLib();
  void registerIoStreamLib();
  // Registers "iostream" first when there is none.
  void registerIoLib();
  // A new table filled by the library, registered under the name.
  void registerStdModule(const char *name, RegisterLibFunc register_func);

  ModuleFilter moduleFilter = nullptr;
  CompilationOptions compilationOptions;
  void *userPointer = nullptr; // handed to the three callbacks
  AstCallback onAstCb = nullptr;
  BytecodeCallback onBytecodeCb = nullptr;
  CompileFileCallback onCompileFileCb = nullptr;

private:
  struct NativeModule
  {
    std::string name;
    Sqglue::Object exports;
  };

  struct ImportContext;

  // Loading (sqModules.cpp). Names from scripts may hold any byte, so the
  // requested name travels with its length.
  bool loadModule(std::string_view requested, bool must_exist, const char *module_name, Sqglue::Object &exports,
                  std::string &err);
  bool checkNotRunning(const std::string &requested, const std::string &resolved, std::string &err) const;
  bool compileModule(const char *text, size_t size, const std::string &resolved, const std::string &requested,
                     const Sqglue::Object &bindings, bool keep_ast, SQCompilation::AstHandle *&kept_ast,
                     Sqglue::Object &closure, std::string &err);
  // The one place the analyser runs over a module's tree, with the module
  // lookup below installed for the run.
  void runStaticAnalysis(SQCompilation::AstHandle *ast, const Sqglue::Object &bindings, const char *text,
                         size_t size);
  // The analyser's module lookup (moduleLookup.cpp): what require_optional
  // of the name would give, from what is registered and loaded already,
  // running no script code. `user` is the manager.
  static SQInteger lookupForAnalyzer(SQVM *v, SQUserPointer user, const SQChar *module_name,
                                     const SQChar *requesting_source, HSQOBJECT *exports);
  SQInteger lookupModule(const char *module_name, const char *requesting_source, HSQOBJECT &exports);
  // Where require and require_optional look for a name, decided by the
  // native-list name, the filter, the search targets and the registry
  // (moduleBindings.cpp); `native` is set for RequireRoute::Native.
  enum class RequireRoute
  {
    NativeList,
    Forbidden,
    Native,
    NotFound, // script files are not searched
    Script,
  };
  RequireRoute routeRequire(std::string_view name, const Sqglue::Object *&native);
  Sqglue::Object makeBindings(const Sqglue::Object &state_storage, const Sqglue::Object &ref_holder,
                              const std::string &module_name, const std::string &resolved);
  Sqglue::Object newTable();
  Sqglue::Object newArray();
  // Generations.
  void startGeneration();
  void endGeneration();

  // Imports (moduleImports.cpp).
  bool processImports(const std::string &importing, const Sqglue::Object &bindings, SQInteger count,
                      const SQCompilation::ImportRecord *records, std::string &err);
  bool importOne(const ImportContext &ctx, const SQCompilation::ImportRecord &rec, std::string &err);

  // Unloading (moduleUnload.cpp).
  void onModulesUnload(bool is_app_closing);
  friend SQInteger sqmodules_on_module_unload(SQVM *vm);

  // Script-facing natives (moduleBindings.cpp) reach the fields below.
  friend struct SqModulesNatives;

  std::vector<Module> modules;
  std::vector<Module> prevModules;
  std::vector<Sqglue::Object> runningClosures;
  std::vector<NativeModule> nativeModules;
  std::vector<std::string> runningScripts;
  std::vector<Sqglue::Object> unloadCallbacks;
  // Holds the native-names array a lookup answered until the next one.
  Sqglue::Object lookupAnswer;
  // What reading a module file told the lookup during one analysis run, by
  // resolved name: a module required in many places is read once per run.
  std::unordered_map<std::string, SQInteger> fileAnswers;
  SQVM *vm;
  ISqModulesFileAccess *fileAccess;
};

// Adds a native closure named `name` to the table: nparams/typemask as
// sq_setparamscheck takes them, the free variables in order (free variable 0
// first), marked pure unless impure, with the doc text when given.
void bind_native_function(const Sqglue::Object &table, const char *name, SQFUNCTION func, SQInteger nparams,
                          const char *typemask, const char *doc, SQInteger nfreevars, const HSQOBJECT *freevars,
                          bool impure);
