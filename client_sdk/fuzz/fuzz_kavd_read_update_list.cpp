// The pending-update list reader on whatever a damaged or planted list file
// holds: it answers null or a list whose strings all come from the file.
#include <kav/kavFiles.h>
#include <kav/kavLog.h>
#include <kav/kavdHousekeeping.h>

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace
{
void quiet(const char *) {}

const KavPath &manifest_path()
{
  static const KavPath path(kav_temp_folder() + "/kavd-fuzz-" + std::to_string(getpid()) + ".kavp");
  return path;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  static const bool installed = (kav_log_set_app_sink(&quiet), kav_log_set_sink(nullptr), true);
  (void)installed;

  const std::string_view text(reinterpret_cast<const char *>(data), size);
  if (!kav_write_file(kavd_update_name(manifest_path()), text))
    abort();
  KavdStrings *list = kavd_read_update_list(manifest_path());
  if (list)
  {
    size_t total = 0;
    for (const std::string &s : list->strings)
      total += s.size();
    if (total > size)
      abort();
    // What was read writes back and reads again to the same list.
    if (!list->strings.empty())
    {
      if (!kavd_write_update_list(manifest_path(), *list))
        abort();
      KavdStrings *again = kavd_read_update_list(manifest_path());
      if (!again || again->strings != list->strings)
        abort();
      kav_release_strings(again);
    }
    kav_release_strings(list);
  }
  kavd_remove_update_list(manifest_path());
  return 0;
}
