// The scripts' network settings, passed as they are to the downloader root
// that every game folder project shares (it guards its own state, and
// keeps the settings for the rest of the process, across script reloads).
#include "kavdownloadNatives.h"

#include <launcher/downloaderProject.h>

#include <kav/kavdLoaderApi.h>

namespace kavdownload
{
namespace
{
template <class F>
void with_root(F &&f)
{
  if (IKavrel2Downloader *root = downloader_root())
    f(*root);
}
} // namespace

void force_http_seed(ValueArg seeds)
{
  if (seeds.GetType() == OT_STRING)
  {
    const Sqglue::StringArg url = seeds.ToStringArg();
    with_root([&](IKavrel2Downloader &r) { r.forceHttpSeed(url.Text()); });
  }
  else if (seeds.GetType() == OT_ARRAY)
  {
    // Index order; an element's tostring text, empty when that fails.
    Sqglue::Object::Iterator it;
    while (seeds.Next(it))
    {
      const Sqglue::StringArg url = it.value.ToStringArg();
      with_root([&](IKavrel2Downloader &r) { r.forceHttpSeed(url.Text()); });
    }
  }
}

bool force_add_peer(StringArg host, IntArg port)
{
  if (!*host || port == 0)
    return false;
  IKavrel2Downloader *root = downloader_root();
  if (!root)
    return false;
  // What the downloader makes of the peer (an unknown host, say) is its own
  // business: the answer only says the peer was handed over.
  root->forceAddPeer(host, uint16_t(uint32_t(port)));
  return true;
}

void set_foreign_cdn_timeout(IntArg seconds)
{
  with_root([&](IKavrel2Downloader &r) { r.setForeignCdnTimeout(seconds); });
}
void set_download_limit(IntArg limit)
{
  with_root([&](IKavrel2Downloader &r) { r.setDownloadLimit(uint32_t(limit)); });
}
void set_upload_limit(IntArg limit)
{
  with_root([&](IKavrel2Downloader &r) { r.setUploadLimit(uint32_t(limit)); });
}
void set_dht(FlagArg on)
{
  with_root([&](IKavrel2Downloader &r) { r.setDht(on); });
}
void set_peer_exchange(FlagArg on)
{
  with_root([&](IKavrel2Downloader &r) { r.setPeerExchange(on); });
}
void set_utp(FlagArg on)
{
  with_root([&](IKavrel2Downloader &r) { r.setUtp(on); });
}
} // namespace kavdownload
