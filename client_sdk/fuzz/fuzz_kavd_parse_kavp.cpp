// The package manifest parser on outside bytes (manifests come from the
// manifest master and from disk). A parse either fails with an empty record
// or gives files that stay inside the game folder, with sizes above 0 and
// tag indexes that name real files; the manifest view is built from every
// success.
#include <kav/kavLog.h>
#include <kav/kavdFiles.h>
#include <kav/kavdKavpView.h>
#include <kav/kavdManifest.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace
{
void quiet(const char *) {}

bool inside(const KavPath &path)
{
  KavPath joined;
  return kavd_join_inside(KavPath("/game"), path.str(), joined);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  static const bool installed = (kav_log_set_app_sink(&quiet), kav_log_set_sink(nullptr), true);
  (void)installed;

  const std::vector<uint8_t> input(data, data + size);
  KavpManifest m;
  const bool ok = kavd_parse_kavp(input, m, KAVD_KEEP_PIECES | KAVD_KEEP_SECTIONS);
  if (!ok)
  {
    if (!m.files.empty() || !m.infoHash.empty() || !m.project.empty() || !m.sections.empty() || !m.packs.empty())
      abort();
    return 0;
  }
  if (m.infoHash.size() != 20 && !m.infoHash.empty())
    abort();
  for (const KavpFile &f : m.files)
  {
    if (f.size <= 0 || !inside(f.path))
      abort();
    for (const KavPath &z : f.zipPaths)
      if (!inside(z))
        abort();
  }
  for (const auto &[tag, indexes] : m.tagFiles)
    for (uint64_t i : indexes)
      if (i >= m.files.size() || !m.files[i].tags.count(tag))
        abort();

  auto *view = new KavdKavpStatus();
  view->fill(m);
  for (uint32_t i = 0; i < view->getFileCount(); ++i)
  {
    IKavrel2KavpFile *f = view->getFile(i);
    kav_release_strings(f->getPacks());
    if (f->getListItem(f->getListSize()) != nullptr)
      abort();
  }
  view->release();
  return 0;
}
