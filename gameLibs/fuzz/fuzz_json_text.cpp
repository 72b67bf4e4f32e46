// JSON text from servers and files, read onto a VM's stack; what was read
// is written back, and a success must read again to the same text.
#include <json/nuvelJson.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  static SQVM *v = sq_open(1024);
  const char *text = reinterpret_cast<const char *>(data);
  SQInteger top = sq_gettop(v);
  std::string error;
  bool ok = parse_json_text(v, text, text + size, error);
  if (sq_gettop(v) != top + 1 || ok != error.empty())
    abort(); // one value is always left, and success means no error text
  std::string written = write_json_to_string(v, -1, false);
  (void)write_json_to_string(v, -1, true);
  sq_settop(v, top);
  if (ok)
  {
    if (!parse_json_text(v, written.data(), written.data() + written.size(), error))
      abort(); // what the writer makes must read again
    sq_settop(v, top);
  }
  return 0;
}
