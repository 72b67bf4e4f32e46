// Localization files: the header search, both row parsers and the loaders
// that feed the table. The input lies in a buffer of exactly its size, so any
// read past the end is caught.
#include <localization/tarsLocCsv.h>
#include <localization/tarsLocalization.h>
#include <debug/tarsLog.h>
#include <ioSys/tarsMemStreams.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace
{
// Checks that every buffer handed out is written within its size.
class CheckingCB final : public ICsvParserCB
{
public:
  void reserveKeys(int) override {}
  int getKeyCount(bool) override { return keys; }
  char *allocKeyBuf(int, int size) override { return static_cast<char *>(malloc(size_t(size))); }
  int getKeyId(const char *key, bool) override { return key[0] == 'k' ? 0 : -1; }
  bool addKey(int, char *key, bool) override
  {
    if (strlen(key) > LOC_CSV_MAX_CELL)
      abort();
    free(key);
    keys++;
    return keys % 97 != 0; // now and then a consumer refuses the file
  }
  char *allocTextBuf(int, int size, int) override
  {
    buf.assign(size_t(size), '\x7f');
    return buf.data();
  }
  void commitText(int, char *text, char *text_end) override
  {
    if (text != buf.data() || text_end < text || size_t(text_end - text) >= buf.size() || *text_end != 0)
      abort();
  }
  void reserveRows(int n) override
  {
    if (n < 0)
      abort();
  }

private:
  std::vector<char> buf;
  int keys = 0;
};

int quiet_log(int, const char *, const SafeArg *, int, const char *, int) { return 0; }
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  static bool init = [] {
    set_debug_log_interceptor(quiet_log);
    return true;
  }();
  (void)init;
  if (size > (1 << 20))
    return 0;
  std::vector<char> exact(data, data + size);
  const char *p = exact.empty() ? "" : exact.data();
  int len = int(size);

  for (const char *lang : {"English", "Eng", "<", ""})
    find_csv_lang_column(p, len, lang);

  CheckingCB cb;
  int column = size ? data[0] % 4 : 0;
  parse_loc_csv_column(p, len, column, cb, true);
  parse_loc_csv_column(p, len, column, cb, false);
  const int columns[] = {column, -1, 2, 0};
  parseCsvV2Full(p, len, columns, 4, cb);

  InPlaceMemLoadCB mem(p, len);
  load_localization_from_mem(mem, "English");
  mem.setMem(p, len);
  load_localization_column_from_mem(mem, column);
  static int runs = 0;
  if (++runs % 256 == 0)
    shutdown_localization(); // keep the table's pages bounded
  return 0;
}
