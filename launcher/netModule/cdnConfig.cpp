// The CDN configuration request, its answer and what reaches the
// downloader root.
#include <launcher/cdnConfig.h>
#include <launcher/kavpmasterSettings.h>
#include <launcher/launcherState.h>
#include <launcher/scriptHost.h>

#include <debug/tarsLog.h>
#include <kav/kavNumbers.h>
#include <kav/kavUrl.h>
#include <kav/kavdLoaderApi.h>

#include <algorithm>
#include <climits>

namespace
{
// Requests the CDN configuration for a project, turns the server's answer into typed settings,
// optionally lets a script edit them, and hands the result to the downloader root. setup_cdn
// starts a SeedsCb; acceptResult parses the body into the reader, and onResult reads that parsed
// value, so it depends on acceptResult having succeeded first. With a script callback, the
// settings go out as a flat text table, wait for the script, and are read back before being
// applied. Failures travel through onError, onFinalError and tellError to the script's error
// callback. The stop event cuts off both the wait and the notices.
int32_t int32_of(const KavParserVal &v)
{
  const int64_t i = v.asInt();
  // Clamping before narrowing keeps an oversized number at the limit instead of wrapping it:
  // 3000000000 becomes 2147483647.
  return int32_t(std::clamp<int64_t>(i, INT32_MIN, INT32_MAX));
}

// A number text as a script wrote it back (its leading digits; none: 0).
int32_t int32_of_text(const std::string &text)
{
  return int32_t(std::clamp<int64_t>(kav_text_to_int64(text), INT32_MIN, INT32_MAX));
}

// Empty texts are dropped and repeated ones collapse in the set, so the result can be smaller than
// the array.
void fill_set(std::set<std::string> &into, const KavParserVal &array)
{
  for (const KavParserVal &e : array.getArray())
  {
    std::string text = e.toString();
    if (!text.empty())
      into.insert(std::move(text));
  }
}

// Accepts a real boolean or a number, where anything but 0 counts as true.
bool truth_of(const KavParserVal &v) { return v.isBool() ? v.asBool() : v.asInt() != 0; }

// The member pointer picks which kind of tracker is added. The array holds pointers into the set's
// own strings, so the set must stay unchanged until the call returns.
void add_trackers(const std::set<std::string> &set, IKavrel2Downloader *d,
  void (IKavrel2Downloader::*add)(const char **, uint32_t))
{
  if (set.empty())
    return;
  std::vector<const char *> urls;
  for (const std::string &s : set)
    urls.push_back(s.c_str());
  (d->*add)(urls.data(), uint32_t(urls.size()));
}
} // namespace

// Entries of "seeds" that are not dictionaries or have no url are skipped, so one bad entry
// doesn't cost the others.
CdnConfig read_cdn_config(const KavParserVal &answer)
{
  CdnConfig c;
  fill_set(c.globalTrackers, answer.find("trackers"));
  fill_set(c.localTrackers, answer.find("local_trackers"));
  fill_set(c.seederTrackers, answer.find("seed_trackers"));
  fill_set(c.highbandSeeds, answer.find("high_seeds"));
  fill_set(c.forcedSeeds, answer.find("force_seeds"));
  for (const KavParserVal &s : answer.find("seeds").getArray())
  {
    if (!s.isDict())
      continue;
    CdnConfig::Seed seed;
    seed.url = s.find("url").toString();
    if (seed.url.empty())
      continue;
    // A weight is at least 1: a tier of 0 or -3 becomes 1, while 5 stays 5.
    seed.weight = std::max(int32_of(s.find("tier")), 1);
    seed.https = truth_of(s.find("https"));
    c.seeds.push_back(std::move(seed));
  }
  c.minSpeed = int32_of(answer.find("speed_min"));
  c.desiredSpeed = int32_of(answer.find("speed_good"));
  c.checkPeriod = int32_of(answer.find("hb_check"));
  c.silentConnections = int32_of(answer.find("silent").find("conn"));
  return c;
}

// Tracker rows are built from the raw answer rather than from the config's sets, because the sets
// have already lost blanks, duplicates and the server's order.
CdnTable make_cdn_table(const CdnConfig &config, const std::string &country, const KavParserVal &answer)
{
  CdnTable t;
  t["country"] = country;
  t["min_speed"] = std::to_string(config.minSpeed);
  t["good_speed"] = std::to_string(config.desiredSpeed);
  t["hb_check"] = std::to_string(config.checkPeriod);
  // Every element by its position, empty ones included.
  unsigned i = 0;
  for (const KavParserVal &e : answer.find("trackers").getArray())
    t["tracker_" + std::to_string(i++)] = e.toString();
  i = 0;
  for (const KavParserVal &e : answer.find("local_trackers").getArray())
    t["local_tracker_" + std::to_string(i++)] = e.toString();
  unsigned n = 0;
  for (const CdnConfig::Seed &s : config.seeds)
  {
    const std::string weight = "_" + std::to_string(s.weight);
    // The running number keeps keys unique when weights repeat. A seed A of weight 2 with https
    // gives http_seed_0_2 and http_seed_1_2, and a following plain seed B of weight 1 gives
    // http_seed_2_1.
    t["http_seed_" + std::to_string(n++) + weight] = s.url;
    if (s.https)
    {
      std::string secure = s.url;
      kav_url_set_scheme(secure, "https");
      t["http_seed_" + std::to_string(n++) + weight] = secure;
    }
  }
  return t;
}

// Replaces only what the table carries. Seeder trackers, high-band and forced seeds and the silent
// connection limit have no rows, so they keep the server's values; an edited "country" is ignored.
void read_back_cdn_table(const CdnTable &table, CdnConfig &config)
{
  auto text = [&](const char *key) {
    const auto it = table.find(key);
    return it == table.end() ? std::string() : it->second;
  };
  // A row the script removed reads as empty text and so becomes 0, not the server's earlier value;
  // negative numbers become 0 too.
  config.minSpeed = std::max(int32_of_text(text("min_speed")), 0);
  config.desiredSpeed = std::max(int32_of_text(text("good_speed")), 0);
  config.checkPeriod = std::max(int32_of_text(text("hb_check")), 0);

  // Cleared first so that rows the script deleted really disappear from the config.
  config.globalTrackers.clear();
  config.localTrackers.clear();
  config.seeds.clear();
  for (const auto &[key, value] : table)
  {
    // Blanking a value therefore removes that entry, just as deleting its row does.
    if (value.empty())
      continue;
    // The prefix is compared from the start of the key, so "local_tracker_0" doesn't match here
    // and reaches its own branch.
    if (key.compare(0, 8, "tracker_") == 0)
      config.globalTrackers.insert(value);
    else if (key.compare(0, 14, "local_tracker_") == 0)
      config.localTrackers.insert(value);
    else if (key.compare(0, 10, "http_seed_") == 0)
    {
      // "http_seed_<n>_<weight>"; without a weight part, 1.
      const std::string rest = key.substr(10);
      const size_t cut = rest.find('_');
      // For "http_seed_4_7" the rest is "4_7", the cut is at 1 and the weight is 7. A further
      // underscore ends the number, so "4_7_x" gives 7 as well.
      const int32_t weight = cut == std::string::npos ? 1 : int32_of_text(rest.substr(cut + 1, rest.find('_', cut + 1) - cut - 1));
      // The https flag stays false because a secure address already has a row of its own in the
      // table.
      config.seeds.push_back({value, std::max(weight, 1), false});
    }
  }
}

void apply_cdn_config(const CdnConfig &c, IKavrel2Downloader *d)
{
  if (!d)
    return;
  add_trackers(c.globalTrackers, d, &IKavrel2Downloader::addGlobalTrackers);
  add_trackers(c.localTrackers, d, &IKavrel2Downloader::addLocalTrackers);
  add_trackers(c.seederTrackers, d, &IKavrel2Downloader::addSeederTrackers);
  for (const CdnConfig::Seed &s : c.seeds)
    d->addHttpSeed(s.url.c_str(), s.weight);
  for (const std::string &s : c.highbandSeeds)
    d->addHighbandHttpSeed(s.c_str());
  for (const std::string &s : c.forcedSeeds)
    d->forceHttpSeed(s.c_str());
  d->setHttpSeedBalancerSpeeds(uint32_t(c.minSpeed), uint32_t(c.desiredSpeed));
  d->setHttpSeedCheckPeriod(uint32_t(c.checkPeriod));
  d->setSilentModeLimits(0, c.silentConnections);
  logdbg("HTTP seeds balancer speeds: %u min; %u desired", uint32_t(c.minSpeed), uint32_t(c.desiredSpeed));
}

SeedsCb::SeedsCb(const std::string &url, const KavHttpParams &form, const std::vector<std::string> &hosts,
  const std::string &address, KavEvent *stop, IKavrel2Downloader *root, const Sqglue::Object &cb,
  std::string first_, std::string project_, const Sqglue::Object &onError)
    : KavpmasterFailbackCb(url, form, hosts, address, stop), hasScriptCallback(cb.GetType() == OT_CLOSURE),
      first(std::move(first_)), project(std::move(project_)), stopEvent(stop), downloader(root)
{
  // Only a script closure is kept; for any other value the callback stays unassigned and onResult
  // skips the editing step.
  if (hasScriptCallback)
    callback.assign(cb.GetVM(), cb.GetObject());
  if (onError.GetType() == OT_CLOSURE)
    errorCallback.assign(onError.GetVM(), onError.GetObject());
}

void SeedsCb::tellError(std::string reason)
{
  // Nothing is posted once the application is stopping or when the script gave no error closure.
  if ((stopEvent && stopEvent->isSet()) || errorCallback.empty())
    return;
  post_script_cb(new ScriptCbOwnerString(std::move(errorCallback), std::move(reason)));
}

void SeedsCb::onError(const std::string &url, int32_t code)
{
  int32_t none = 0;
  // The exchange succeeds only while the stored code is still 0, so later failures can't replace
  // the first one.
  firstError.compare_exchange_strong(none, code);
  KavpmasterFailbackCb::onError(url, code);
}

void SeedsCb::onFinalError(const std::string &, int32_t code)
{
  const int32_t first = firstError.load();
  // The first recorded failure is reported in place of the last, unless the final code is a
  // refusal or nothing was recorded.
  const int32_t shown = code == KAV_HTTP_ERR_REFUSED || first == 0 ? code : first;
  logdbg("CDN config request failed: %s (%d)", kav_http_error_text(shown), int(shown));
  // A stopped request is the application's own doing (it is ending).
  if (code != KAV_HTTP_ERR_ABORTED)
    tellError(kav_http_error_text(shown));
}

bool SeedsCb::acceptResult(const std::vector<uint8_t> &body)
{
  if (!reader.parse(body))
    logdbg("Couldn't parse CDN config");
  else if (!reader.value().hasKey("status"))
    logdbg("Wrong CDN config");
  else
    return true;
  // An unusable body counts as a refusal, but only if no earlier error was recorded.
  int32_t none = 0;
  firstError.compare_exchange_strong(none, KAV_HTTP_ERR_REFUSED);
  return false;
}

// Blocks the calling thread while the script edits the table in place. Returns false if the
// application is stopping, in which case the table must not be used.
bool SeedsCb::letScriptEdit(CdnTable &table)
{
  if (stopEvent && stopEvent->isSet())
    return false;
  KavEvent done;
  auto *shown = new TableScriptCbOwnerCdnTable(std::move(callback), &table, &done);
  // The link has to be taken before posting, since the queue may run and destroy the owner as soon
  // as it has it.
  const auto link = shown->link();
  post_script_cb(shown);
  // Until the script has answered (or its callback was dropped) or the
  // application stops.
  if (stopEvent)
    kav_wait_either_event(&done, stopEvent, uint32_t(-1));
  else
    done.wait(-1);
  // Under the link's lock: after it, neither the table nor the (local)
  // event is touched, and a destructor that was still setting the event has
  // finished with it.
  link->detach();
  // Checked again because the wait can end through either event, and a stop wins even if the
  // script has answered.
  if (stopEvent && stopEvent->isSet())
  {
    logdbg("CDN config terminated due to application stop");
    return false;
  }
  return true;
}

void SeedsCb::onResult(const std::vector<uint8_t> &)
{
  if (stopEvent && stopEvent->isSet())
    return;
  const KavParserVal &answer = reader.value();
  const std::string status = answer.find("status").toString();
  if (status != "OK")
  {
    const std::string error = answer.find("error").toString();
    logdbg("CDN config error: %s (%s)", status.c_str(), error.c_str());
    // A status "DENIED" with the error "no project" ends the message in "DENIED (no project)";
    // without an error text the brackets are left out.
    tellError("The server refused the CDN configuration: " + status + (error.empty() ? "" : " (" + error + ")"));
    return;
  }
  const std::string country = answer.find("country").toString();
  logdbg("Our IP %s, country code %s", answer.find("ip").toString().c_str(), country.c_str());
  CdnConfig config = read_cdn_config(answer);
  if (hasScriptCallback)
  {
    cdnTable = make_cdn_table(config, country, answer);
    if (!letScriptEdit(cdnTable))
      return;
    read_back_cdn_table(cdnTable, config);
  }
  apply_cdn_config(config, downloader);
}

// Returns false without sending anything if either name is empty. Only the project and a non-empty
// tag go into the form; the first name is just stored in the request object.
bool setup_cdn(const std::string &first, const std::string &project, const std::string &tag,
  const Sqglue::Object &callback, const Sqglue::Object &onError)
{
  if (first.empty() || project.empty())
    return false;
  const KavpmasterSettings &where = kavpmaster_settings();
  KavHttpParams form{{"proj", project}};
  if (!tag.empty())
    form["tag"] = tag;
  auto *cb = new SeedsCb(where.url + "/launcher/cdn_conf.php", form, where.fallbackHosts, where.fallbackAddress,
    &scripthost::script_stop_event(), launcher_state().downloader, callback, first, project, onError);
  return cb->send();
}

bool native_setup_cdn(const char *first, const char *project, const char *tag, const Sqglue::Object &callback,
  const Sqglue::Object &onError)
{
  return setup_cdn(first, project, tag, callback, onError);
}
