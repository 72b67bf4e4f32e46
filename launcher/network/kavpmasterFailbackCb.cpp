// The manifest master's GET with its failover over fallback hosts and the
// fallback address.
#include <launcher/kavpmasterFailbackCb.h>

#include <debug/tarsLog.h>
#include <kav/kavHttpManager.h>
#include <kav/kavUrl.h>

KavpmasterFailbackCb::KavpmasterFailbackCb(const std::string &url_, const KavHttpParams &params_,
  const std::vector<std::string> &hosts_, const std::string &address_, KavEvent *cancel_)
    : url(url_), firstUrl(url_), params(params_), hosts(hosts_), address(address_), cancel(cancel_)
{
}

KavpmasterFailbackCb::~KavpmasterFailbackCb() = default;

void KavpmasterFailbackCb::send()
{
  if (!startRequest())
  {
    onFinalError(url, KAV_HTTP_ERR_ABORTED);
    delete this;
  }
}

bool KavpmasterFailbackCb::startRequest()
{
  KavHttpManager *manager = KavHttpManager::instance();
  KavHttp::HttpReqAsync *req = manager->createGet(url, params, this);
  req->pinnedAddress = pinnedAddress;
  // Counted before the start: the request may complete before start()
  // returns, and the request whose callback started this one completes on
  // its own thread meanwhile.
  ++inFlight;
  if (manager->start(req))
    return true;
  // The manager is stopping and has deleted the request unrun.
  --inFlight;
  return false;
}

bool KavpmasterFailbackCb::canFailback() const
{
  // The address is a target when it is given, and (as an empty host) when
  // there is no other target at all.
  return nextHost < hosts.size() || (!addressTried && (!address.empty() || hosts.empty()));
}

void KavpmasterFailbackCb::doFailbackCall(const std::string &failed_url)
{
  logdbg("Couldn't work with %s, doing failback call", kav_http_shown_url(failed_url).c_str());
  if (nextHost < hosts.size())
  {
    pinnedAddress.clear();
    kav_url_replace_host(url, hosts[nextHost++]);
  }
  else
  {
    addressTried = true;
    if (kav_url_is_numeric_host(address))
    {
      // The host name stays for the certificate check, SNI and Host.
      url = firstUrl;
      pinnedAddress = address;
    }
    else
    {
      pinnedAddress.clear();
      kav_url_replace_host(url, address);
    }
  }
  if (!startRequest())
    onFinalError(url, KAV_HTTP_ERR_ABORTED);
}

bool KavpmasterFailbackCb::onStart(const std::string &)
{
  return !(cancel && cancel->isSet());
}

void KavpmasterFailbackCb::onError(const std::string &failed_url, int32_t code)
{
  if (code != KAV_HTTP_ERR_ABORTED && canFailback())
    doFailbackCall(failed_url);
  else
    onFinalError(failed_url, code);
}

void KavpmasterFailbackCb::onData(const std::string &answered_url, const std::vector<uint8_t> &body)
{
  if (acceptResult(body))
    onResult(body);
  else if (canFailback())
    doFailbackCall(answered_url);
  else
    onFinalError(answered_url, KAV_HTTP_ERR_REFUSED);
}

void KavpmasterFailbackCb::onComplete(const std::string &)
{
  // Whichever request ends last deletes the object; a failover started by
  // this request's callbacks was counted before they returned.
  if (--inFlight == 0)
    delete this;
}
