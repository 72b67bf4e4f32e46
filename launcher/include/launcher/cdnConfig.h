#pragma once
// The CDN configuration of a project: asked of the launcher web service
// ("/launcher/cdn_conf.php" on the manifest master, with its failover) and
// handed to the downloader root — trackers of three kinds, weighted HTTP
// seeds, high-band and forced seeds, the seed balancer's speeds and check
// period, the connection limit of silent mode. With a script callback the
// editable part is first shown to the script as a table of texts, and what
// the script returns replaces it.
#include <launcher/kavpmasterFailbackCb.h>
#include <launcher/scriptCallbacks.h>

#include <kav/kavJson.h>
#include <nuvel/sqglueObject.h>

#include <atomic>
#include <map>
#include <set>
#include <string>
#include <vector>

class IKavrel2Downloader;

// What an answer configures, before it is applied.
struct CdnConfig
{
  struct Seed
  {
    std::string url;
    int32_t weight = 1;
    bool https = false;
  };
  std::set<std::string> globalTrackers, localTrackers, seederTrackers, highbandSeeds, forcedSeeds;
  std::vector<Seed> seeds;
  int32_t minSpeed = 0, desiredSpeed = 0, checkPeriod = 0, silentConnections = 0;
};
using CdnTable = TableScriptCbOwnerCdnTable::CdnMap;

// The configuration of an answer whose "status" is "OK".
CdnConfig read_cdn_config(const KavParserVal &answer);
// The table the script edits ("country", speeds, trackers, seeds).
CdnTable make_cdn_table(const CdnConfig &config, const std::string &country, const KavParserVal &answer);
// The script's table back into the configuration: speeds (below 1: 0),
// global and local trackers and the seeds rebuilt in key order.
void read_back_cdn_table(const CdnTable &table, CdnConfig &config);
// The downloader calls, in their fixed order.
void apply_cdn_config(const CdnConfig &config, IKavrel2Downloader *downloader);

class SeedsCb final : public KavpmasterFailbackCb
{
public:
  // `callback` and `onError` count only when they are script closures.
  SeedsCb(const std::string &url, const KavHttpParams &form, const std::vector<std::string> &hosts,
    const std::string &address, KavEvent *stop, IKavrel2Downloader *downloader, const Sqglue::Object &callback, std::string first,
    std::string project, const Sqglue::Object &onError = Sqglue::Object());

  // The script's error function hears the reason, once, unless the stop
  // ended the request: that of the first target's failure (the later
  // targets are stand-ins of the same server), or the refusal of answers.
  void onError(const std::string &url, int32_t code) override;
  void onFinalError(const std::string &, int32_t code) override;
  bool acceptResult(const std::vector<uint8_t> &body) override;
  void onResult(const std::vector<uint8_t> &body) override;

private:
  ~SeedsCb() override = default;
  // Shows the table to the script and waits; false when a stop ended it.
  bool letScriptEdit(CdnTable &table);

  // Posts the reason to the script's error function, if it gave one.
  void tellError(std::string reason);

  const bool hasScriptCallback;
  ScriptFuncRef callback;
  ScriptFuncRef errorCallback;
  // The first failure's code; 0 until one came. Request threads, one at a time.
  std::atomic<int32_t> firstError{0};
  const std::string first, project;
  KavJson reader;
  KavEvent *stopEvent;
  IKavrel2Downloader *downloader;
  CdnTable cdnTable;
};

// setupCDN: false (no request) for an empty `first` or `project`; else the
// request on its way to the launcher's downloader, true when it was made.
// A closure `onError` hears why no configuration was applied (no server
// reached, no acceptable answer, a status other than "OK") as a text.
bool setup_cdn(const std::string &first, const std::string &project, const std::string &tag,
  const Sqglue::Object &callback, const Sqglue::Object &onError = Sqglue::Object());
// The native setupCDN(first: string, project: string, tag: string,
// callback: any[, onError: any]) -> bool of "launcher.kavdownload".
bool native_setup_cdn(const char *first, const char *project, const char *tag, const Sqglue::Object &callback,
  const Sqglue::Object &onError);
