// The class as a whole: registration, construction and cloning, loading
// from files and text with the load errors collected, saving, text
// formatting, the parser switches and the version.
#include "blockBinding.h"
#include "blockMembers.h"

#include <nuvelDataBlock/nuvelDataBlock.h>

#include <bindNuvelEx/sqglueArgs.h>
#include <bindNuvelEx/sqglueClass.h>
#include <ioSys/tarsDataBlock.h>
#include <ioSys/tarsMemStreams.h>
#include <memory/tarsFrameAlloc.h>
#include <nuvel/baseLib.h>
#include <nuvel/sqModules.h>
#include <osApiWrappers/tarsFilePath.h>
#include <osApiWrappers/tarsRootedFiles.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

namespace bindnuvel::blk
{
void add_native(SQVM *vm, const HSQOBJECT &cls, const char *name, SQFUNCTION fn, SQInteger nparams,
                const char *mask, bool is_static)
{
  // The saved top is restored at the end, which drops the class object and anything else the calls
  // in between left on the stack.
  SQInteger top = sq_gettop(vm);
  sq_pushobject(vm, cls);
  sq_pushstring(vm, name, -1);
  sq_newclosure(vm, fn, 0);
  sq_setparamscheck(vm, nparams, mask);
  sq_setnativeclosurename(vm, -1, name);
  // At this point the stack holds class, name, closure, so -3 is the class; the two calls above
  // need the closure on top.
  sq_newslot(vm, -3, SQBool(is_static));
  sq_settop(vm, top);
}

void add_declared(SQVM *vm, const HSQOBJECT &cls, SQFUNCTION fn, const char *decl)
{
  SQInteger top = sq_gettop(vm);
  sq_pushobject(vm, cls);
  sq_new_closure_slot_from_decl(vm, fn, 0, decl, nullptr);
  sq_settop(vm, top);
}

namespace
{
// Collects the reports of one load: "[E] text\n" or "[F] text\n".
struct BlkErrReporter : DataBlock::IErrorReporterPipe
{
  std::string text;
  // Appends, so several reports of one load all survive in order. A null text still yields a line
  // with its tag.
  void reportError(const char *error, bool fatal) override
  {
    text += fatal ? "[F] " : "[E] ";
    text += error ? error : "";
    text += '\n';
  }
};

// Installs a reporter on the calling thread for one load and puts the
// previous one back whatever the outcome.
struct ReporterScope
{
  BlkErrReporter reporter;
  DataBlock::IErrorReporterPipe *prev = nullptr;
  ReporterScope() { DataBlock::installErrorReporter(&reporter, prev); }
  ~ReporterScope() { DataBlock::restoreErrorReporter(prev); }
};

SQInteger constructor(SQVM *vm)
{
  // The "xx" mask given at registration admits an instance of any class, so the exact class is
  // checked here, before anything is allocated.
  if (sq_gettop(vm) >= 2 && !Sqglue::ClassType<DataBlock>::IsInstanceQuiet(vm, 2))
    return sq_throwerror(vm, "Copy constructor requires DataBlock as argument");
  DataBlock *root = nullptr;
  if (sq_gettop(vm) >= 2)
  {
    // An instance of the right class can still have lost its block; arg() has then raised the
    // error already, and only the failure is passed on.
    DataBlock *src = arg(vm, 2);
    if (!src)
      return -1;
    root = new DataBlock(*src);
  }
  else
    root = new DataBlock;
  root->setParseFlags(1);
  // From here the tree belongs to the instance: bind_owned wraps the raw pointer in the shared
  // Tree, so it must not be deleted here.
  bind_owned(vm, 1, root);
  return 0;
}

// `this` is the new clone, index 2 the source. Clones get the robust flags
// too: a name asked for without default never stops the process.
SQInteger cloned(SQVM *vm)
{
  DataBlock *src = arg(vm, 2);
  if (!src)
    return -1;
  DataBlock *root = new DataBlock(*src);
  root->setParseFlags(1);
  bind_owned(vm, 1, root);
  return 0;
}

// Gives null without raising an error. Members declared with a string parameter rely on their
// declaration for the message; set_root has no type check of its own and raises one itself.
const char *string_arg(SQVM *vm, SQInteger idx)
{
  const SQChar *s = nullptr;
  return SQ_SUCCEEDED(sq_getstring(vm, idx, &s)) ? s : nullptr;
}

// The name to load for `tryLoad`: the first of p, p.blk, p.bin, p.blk.bin
// that exists, or empty.
std::string existing_name(const char *path)
{
  for (const char *suffix : {"", ".blk", ".bin", ".blk.bin"})
  {
    std::string name = std::string(path) + suffix;
    if (file_exists(name.c_str()))
      return name;
  }
  return std::string();
}

// Shared by load and tryLoad. A failure has two forms: false when tryLoad finds no file or robust
// is set, otherwise a thrown error carrying the collected reports.
SQInteger load_file(SQVM *vm, bool try_only)
{
  DataBlock *blk = self(vm, 1, Access::Write);
  const char *path = string_arg(vm, 2);
  if (!blk || !path)
    return -1;
  std::string name = path;
  if (try_only)
  {
    // tryLoad probes for the file first, so an absent one gives a plain false and the block keeps
    // its contents; only its parse flags are set.
    name = existing_name(path);
    if (name.empty())
    {
      blk->setParseFlags(1);
      sq_pushbool(vm, SQBool(0));
      return 1;
    }
  }
  SQUnsignedInteger robust = 0;
  // Only tryLoad declares a third stack slot, so load always continues with robust at 0.
  if (sq_gettop(vm) == 3)
    sq_getbool(vm, 3, &robust);
  if (robust)
  {
    // No reporter is installed on this path, and the load result goes to the script as it is,
    // false included.
    sq_pushbool(vm, SQBool(blk->loadWithFlags(name.c_str(), 1)));
    return 1;
  }
  std::string errors;
  bool ok;
  {
    // The reports are moved out before the scope closes, because the reporter dies with it. The
    // previous reporter is thus back in place before any error is thrown.
    ReporterScope scope;
    ok = blk->loadWithFlags(name.c_str(), 1);
    errors = std::move(scope.reporter.text);
  }
  if (ok)
  {
    sq_pushbool(vm, SQBool(1));
    return 1;
  }
  // Quotes the path as the script wrote it, not the name with the suffix that tryLoad found.
  std::string msg = "Failed to load '" + std::string(path) + "'" + (errors.empty() ? "" : ":\n") + errors;
  return sq_throwerror(vm, msg.c_str());
}

SQInteger load(SQVM *vm) { return load_file(vm, false); }
SQInteger try_load(SQVM *vm) { return load_file(vm, true); }

// The name is a script's: placed below the launcher's write roots and
// saved through its walked folder, as every script write is, so a name
// outside them or a link on the way fails the save (false).
SQInteger save_text(SQVM *vm, bool compact)
{
  DataBlock *blk = self(vm, 1, Access::Read);
  const char *path = string_arg(vm, 2);
  if (!blk || !path)
    return -1;
  std::string root, name;
  RootedTarget target;
  // The target is opened only when the name could be placed, and the save below runs only when
  // both succeeded. The target stays in scope until then, since `at` comes from it.
  const bool placed = find_script_write_target(path, strlen(path), root, name) &&
                      target.open(root.c_str(), name.c_str(), false);
  const char *at = target.path();
  sq_pushbool(vm, SQBool(placed && (compact ? blk->saveToTextFileCompact(at, 4096) : blk->saveToTextFile(at, 4096))));
  return 1;
}
SQInteger save_to_text_file(SQVM *vm) { return save_text(vm, false); }
SQInteger save_to_text_file_compact(SQVM *vm) { return save_text(vm, true); }

// Stands in for the four file natives when file operations are off, so the members still exist and
// a call fails with a clear message.
SQInteger file_ops_not_allowed(SQVM *vm) { return sq_throwerror(vm, "file operations not allowed"); }

SQInteger load_from_text(SQVM *vm)
{
  DataBlock *blk = self(vm, 1, Access::Write);
  const char *text = string_arg(vm, 2);
  if (!blk || !text)
    return -1;
  // The byte size of the string is the default length and the upper limit for a given one: with 10
  // bytes, 50 becomes 10 and -5 becomes 0.
  SQInteger bytes = sq_getsize(vm, 2);
  SQInteger len = bytes;
  if (sq_gettop(vm) >= 3 && sq_gettype(vm, 3) == OT_INTEGER)
  {
    sq_getinteger(vm, 3, &len);
    len = std::clamp<SQInteger>(len, 0, bytes); // never outside the string
  }
  blk->setParseFlags(1);
  std::string errors;
  bool ok;
  {
    ReporterScope scope;
    // loadText takes an int, so the length is capped before the cast, which would otherwise wrap
    // for a huge string.
    ok = blk->loadText(text, int(std::min<SQInteger>(len, INT32_MAX)));
    errors = std::move(scope.reporter.text);
  }
  // A parse failure always throws here, so the only value a script can get back is true.
  if (!ok)
    return sq_throwerror(vm, ("Failed to load BLK\n" + errors).c_str());
  sq_pushbool(vm, SQBool(1));
  return 1;
}

int number_at(SQVM *vm, SQInteger idx, int def)
{
  switch (sq_gettype(vm, idx))
  {
    case OT_INTEGER: {
      SQInteger i = 0;
      sq_getinteger(vm, idx, &i);
      // Saturates instead of wrapping: 3000000000 becomes 2147483647.
      return int(std::clamp<SQInteger>(i, INT32_MIN, INT32_MAX));
    }
    case OT_FLOAT: {
      SQFloat f = 0;
      sq_getfloat(vm, idx, &f);
      // NaN is caught first, since clamp would let it through and casting it to int is undefined.
      // The fraction is cut towards zero: -2.7 gives -2.
      return std::isnan(f) ? 0 : int(std::clamp<SQFloat>(std::trunc(f), INT32_MIN, INT32_MAX));
    }
    default: return def;
  }
}

// Reads one option from the table at absolute index 2, which stays valid while the key is pushed.
// A missing key leaves no value to pop, and a value that is no number gives def.
int table_number(SQVM *vm, const char *key, int def)
{
  sq_pushstring(vm, key, -1);
  if (SQ_FAILED(sq_rawget(vm, 2)))
    return def;
  int n = number_at(vm, -1, def);
  sq_poptop(vm);
  return n;
}

SQInteger format_as_string(SQVM *vm)
{
  DataBlock *blk = self(vm, 1, Access::Read);
  if (!blk)
    return -1;
  int indent = 0, depth = -1, lines = -1;
  SQInteger top = sq_gettop(vm);
  // The second slot is either an options table or the indent itself. Slots 3 and 4 are read
  // afterwards and win over the table: ({max_level_depth = 1}, 3) ends with depth 3.
  if (top >= 2 && sq_gettype(vm, 2) == OT_TABLE)
  {
    indent = table_number(vm, "init_indent", indent);
    depth = table_number(vm, "max_level_depth", depth);
    lines = table_number(vm, "max_out_line_num", lines);
  }
  else if (top >= 2)
    indent = number_at(vm, 2, indent);
  if (top >= 3)
    depth = number_at(vm, 3, depth);
  if (top >= 4)
    lines = number_at(vm, 4, lines);
  DynamicMemGeneralSaveCB out(*thread_scratch_allocator(), 0, 2048);
  blk->printToTextStreamLimited(out, lines, depth, indent, 4096);
  // Pushed with its explicit size, so the stream needs no terminating zero, and before `out` goes
  // out of scope, as data() points into its buffer.
  sq_pushstring(vm, reinterpret_cast<const char *>(out.data()), SQInteger(out.size()));
  return 1;
}

SQInteger get_version(SQVM *vm)
{
  sq_pushinteger(vm, 2);
  return 1;
}

SQInteger set_root(SQVM *vm)
{
  const char *path = string_arg(vm, 2);
  if (!path)
  {
    Sqglue::RaiseArgTypeError(vm, 2, "string");
    return -1;
  }
  DataBlock::setRootIncludeResolver(path);
  return 0;
}

// The switch is a template argument, so every instantiation is a plain native without closure
// state. The flags are static members of DataBlock: a change made by one VM holds for all VMs in
// the process.
template <bool *Switch>
SQInteger set_switch(SQVM *vm)
{
  SQUnsignedInteger truth = 0;
  // Uses the script's notion of truth, so a value of any type is accepted, not just a bool.
  sq_tobool(vm, 2, &truth);
  *Switch = truth != 0;
  return 0;
}
template <bool *Switch>
SQInteger get_switch(SQVM *vm)
{
  sq_pushbool(vm, SQBool(*Switch));
  return 1;
}
} // namespace

void add_file_members(SQVM *vm, const HSQOBJECT &cls, bool allow_file_ops)
{
  // The choice between the real native and the refusing one is made once, at binding time; the
  // declarations are the same either way.
  add_declared(vm, cls, allow_file_ops ? &load : &file_ops_not_allowed, "instance.load(path: string): bool");
  add_declared(vm, cls, allow_file_ops ? &try_load : &file_ops_not_allowed,
               "instance.tryLoad(path: string, [robust: bool]): bool");
  add_declared(vm, cls, allow_file_ops ? &save_to_text_file : &file_ops_not_allowed,
               "instance.saveToTextFile(path: string): bool");
  add_declared(vm, cls, allow_file_ops ? &save_to_text_file_compact : &file_ops_not_allowed,
               "instance.saveToTextFileCompact(path: string): bool");
}

namespace
{
void add_class_members(SQVM *vm, const HSQOBJECT &cls)
{
  // -1 means at least `this`, with the source block optional. Counts include `this`, so the static
  // setters below with 2 take one argument and the getters with 1 take none.
  add_native(vm, cls, "constructor", &constructor, -1, "xx");
  add_native(vm, cls, "_cloned", &cloned, 2);
  add_declared(vm, cls, &format_as_string,
               "instance.formatAsString([opts: table|number, max_level_depth: int, max_out_line_num: int]): string");
  add_declared(vm, cls, &get_version, "instance.__getVersion(): int");
  add_declared(vm, cls, &load_from_text, "instance.loadFromText(text: string, [text_length: int]): bool");
  add_native(vm, cls, "set_root", &set_root, 2, nullptr, true);
  add_native(vm, cls, "setParseIncludesAsParams", &set_switch<&DataBlock::parseIncludesAsParams>, 2, nullptr, true);
  add_native(vm, cls, "getParseIncludesAsParams", &get_switch<&DataBlock::parseIncludesAsParams>, 1, nullptr, true);
  add_native(vm, cls, "setParseOverridesNotApply", &set_switch<&DataBlock::parseOverridesNotApply>, 2, nullptr, true);
  add_native(vm, cls, "getParseOverridesNotApply", &get_switch<&DataBlock::parseOverridesNotApply>, 1, nullptr, true);
  add_native(vm, cls, "setParseOverridesIgnored", &set_switch<&DataBlock::parseOverridesIgnored>, 2, nullptr, true);
  add_native(vm, cls, "getParseOverridesIgnored", &get_switch<&DataBlock::parseOverridesIgnored>, 1, nullptr, true);
  add_native(vm, cls, "setParseCommentsAsParams", &set_switch<&DataBlock::parseCommentsAsParams>, 2, nullptr, true);
  add_native(vm, cls, "getParseCommentsAsParams", &get_switch<&DataBlock::parseCommentsAsParams>, 1, nullptr, true);
}
} // namespace
} // namespace bindnuvel::blk

namespace bindnuvel
{
// The class object has to exist before the member groups can add slots to it, and the module is
// published last, so a script importing DataBlock sees the finished class.
void bind_datablock(SqModules *modules, bool allow_file_ops)
{
  SQVM *vm = modules->getVM();
  HSQOBJECT cls = blk::class_object(vm);
  blk::add_class_members(vm, cls);
  blk::add_file_members(vm, cls, allow_file_ops);
  blk::add_typed_members(vm, cls);
  blk::add_protocol_members(vm, cls);
  modules->addNativeModule("DataBlock", Sqglue::Object(vm, cls));
}
} // namespace bindnuvel
