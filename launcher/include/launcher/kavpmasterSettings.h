#pragma once
// Where the launcher's own web requests go: the manifest master's base
// address, its fallback host names and its fallback address. Process-wide
// (a script reload keeps them), changed on the script thread by the
// natives of "launcher.kavdownload" and read there when a request is
// built; each request copies the hosts and the address when it is made, so
// a change reaches only later requests.
//
// The setters also move the web-API session's manifest-master options
// (version and manifest addresses, fallback address, fallback hosts) when a
// session is given.
#include <nuvel/sqglueObject.h>

#include <string>
#include <vector>

class IKavrel2Session;

struct KavpmasterSettings
{
  // Scheme and host; request paths are appended.
  std::string url;
  std::vector<std::string> fallbackHosts;
  // A numeric address, or empty for none.
  std::string fallbackAddress;
};
// Starts with the deployment's manifest-master host (https) and fallback
// address.
KavpmasterSettings &kavpmaster_settings();
// The deployment's base address: "https://" and its manifest-master host.
std::string kavpmaster_default_url();

// `url` (empty: the default base), "https://" put in front when it has no
// scheme; the session's version and manifest addresses follow it.
void override_kavpmaster(const std::string &url, IKavrel2Session *session);
// Stores `address` (also when empty); the session's fallback address is
// switched on with it, or off for an empty one.
void set_kavpmaster_fallback_ip(const std::string &address, IKavrel2Session *session);
// Replaces the host list, in order, and gives it to the session.
void set_kavpmaster_fallback_hosts(const std::vector<std::string> &hosts, IKavrel2Session *session);

// The natives of "launcher.kavdownload" (script thread), on the launcher's
// session: overrideKavpmaster(url: string), kavpmasterFallbackIp(address:
// string), kavpmasterFallbackHosts(hosts: any) — an array's string
// elements, in order; anything but an array changes nothing.
void native_override_kavpmaster(const char *url);
void native_kavpmaster_fallback_ip(const char *address);
void native_kavpmaster_fallback_hosts(const Sqglue::Object &hosts);
