// The manifest master's GET with its failover over fallback hosts and the
// fallback address.
#include <launcher/kavpmasterFailbackCb.h>

#include <debug/tarsLog.h>
#include <kav/kavHttpManager.h>
#include <kav/kavUrl.h>

#include <algorithm>

KavpmasterFailbackCb::KavpmasterFailbackCb(const std::string &url_, const KavHttpParams &params_,
  const std::vector<std::string> &hosts_, const std::string &address_, KavEvent *cancel_)
    : url(url_), firstUrl(url_), params(params_), hosts(hosts_), address(address_),
      limits(kavpmaster_failback_settings()), cancel(cancel_)
{
}

KavpmasterFailbackSettings &kavpmaster_failback_settings()
{
  static KavpmasterFailbackSettings s;
  return s;
}

KavpmasterFailbackCb::~KavpmasterFailbackCb() = default;

bool KavpmasterFailbackCb::send()
{
  if (startRequest())
    return true;
  onFinalError(url, KAV_HTTP_ERR_ABORTED);
  delete this;
  return false;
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
  if (nextHost < hosts.size())
    return true;
  if (!address.empty())
    return addressTries < limits.addressAttempts;
  return hosts.empty() && addressTries == 0;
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
    if (addressTries > 0)
    {
      // A growing pause before each repeat at the address; a stop ends it
      // and the request with it, silently (as a skipped start would).
      const int32_t pause = std::max(limits.addressPauseMs, 0) * addressTries;
      if (cancel ? cancel->wait(pause) : (kav_sleep_ms(uint32_t(pause)), false))
        return;
    }
    addressTries++;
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
  {
    // The last word of the request: nothing of it runs after this line.
    logdbg("Request of %s ended", kav_http_shown_url(firstUrl).c_str());
    delete this;
  }
}
