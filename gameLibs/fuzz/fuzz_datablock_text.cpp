// Block text from scripts, through the script class's loadFromText with
// lengths in and beyond the string; a block that loads is formatted and
// walked as a script walks it.
#include <nuvelDataBlock/nuvelDataBlock.h>

#include <nuvel/nuvel.h>
#include <nuvel/sqcompiler.h>
#include <nuvel/sqModules.h>
#include <nuvel/sqModulesFileAccess.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace
{
struct Vm
{
  SQVM *v = sq_open(1024);
  SqModulesNativeOnlyAccess files;
  SqModules modules{v, &files};
  HSQOBJECT walk;
  Vm()
  {
    bindnuvel::bind_datablock(&modules, false);
    const char *src = "return function(DataBlock, text, len) {\nlet b = DataBlock()\n"
                      "try { b.loadFromText(text, len) } catch (e) { return 0 }\n"
                      "local n = b.formatAsString({max_level_depth = 3}).len()\n"
                      "try { foreach (k, v in b) n += k.len() } catch (e) {}\n"
                      "foreach (i in [0, 1, 2]) n += (b % (b.getParamName(i) ?? \"\")).len()\n"
                      "return n }";
    if (SQ_FAILED(sq_compilebuffer(v, src, SQInteger(strlen(src)), "fuzz", SQBool(0), nullptr)))
      abort();
    sq_pushroottable(v);
    if (SQ_FAILED(sq_call(v, 1, SQBool(1), SQBool(0))))
      abort();
    sq_getstackobj(v, -1, &walk);
    sq_addref(v, &walk);
    sq_settop(v, 0);
  }
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  static Vm vm;
  if (size == 0)
    return 0;
  SQVM *v = vm.v;
  SQInteger top = sq_gettop(v);
  // The first byte picks the length: the whole text, part of it, past its
  // end or negative.
  uint8_t pick = data[0];
  std::string text(reinterpret_cast<const char *>(data + 1), size - 1);
  SQInteger len = pick < 64 ? SQInteger(text.size()) : pick < 128 ? SQInteger(pick % (text.size() + 1))
                            : pick < 192 ? SQInteger(text.size() + pick) : -SQInteger(pick);
  sq_pushobject(v, vm.walk);
  sq_pushroottable(v);
  sq_pushobject(v, vm.modules.findNativeModule("DataBlock")->GetObject());
  sq_pushstring(v, text.data(), SQInteger(text.size()));
  sq_pushinteger(v, len);
  sq_call(v, 4, SQBool(0), SQBool(0));
  sq_settop(v, top);
  return 0;
}
