// Zip sections of a project's manifest: the scripts say which sections they
// want mounted into the UI resources and who hears about it (a script
// function, or an event on the bus); every manifest update and the scripts'
// own request mount them.
#include <launcher/downloaderProject.h>

#include <launcher/resourceMounts.h>
#include <launcher/signKey.h>
#include <launcher/signatures.h>

#include <debug/tarsLog.h>
#include <eventbus/sqEventBus.h>
#include <kav/kavFiles.h>
#include <kav/kavdManifest.h>
#include <osApiWrappers/tarsDelayedAction.h>
#include <osApiWrappers/tarsProcess.h>

#include <json/value.h>

#include <string>
#include <utility>
#include <vector>

namespace
{
// The event of a section: on the main thread at once, from any other
// thread through the main loop's delayed actions.
void send_section_event(const std::string &event, bool mounted, const std::set<KavPath> &names)
{
  Json::Value payload(Json::objectValue);
  payload["mounted"] = mounted;
  Json::Value &files = payload["files"] = Json::Value(Json::arrayValue);
  for (const KavPath &name : names)
    files.append(name.str());
  if (is_main_thread())
    sqeventbus::send_event(event.c_str(), payload);
  else
    add_delayed_action(make_delayed_action([event, payload = std::move(payload)] {
      sqeventbus::send_event(event.c_str(), payload);
    }),
      "zip section event");
}
} // namespace

void DownloaderProject::addZipSectionHandler(const std::string &section, const std::string &mount_name,
  const Sqglue::Object &target, bool check)
{
  std::lock_guard<std::mutex> g(zipLock);
  ZipSectionHandler &h = zipSectionHandlers[section];
  // Queued calls of the handler it replaces go with it.
  h.target.reset();
  h.mountName = mount_name;
  h.check = check;
  h.isEvent = false;
  h.eventName.clear();
  SQVM *v = target.GetVM();
  if (target.IsNull() || !v)
    return;
  if (target.GetType() == OT_STRING)
  {
    SQInteger top = sq_gettop(v);
    sq_pushobject(v, target.GetObject());
    const SQChar *text = nullptr;
    if (SQ_SUCCEEDED(sq_getstring(v, -1, &text)) && text)
      h.eventName = text;
    sq_settop(v, top);
    h.isEvent = true;
  }
  h.target.assign(v, target.GetObject());
}

void DownloaderProject::resetZipSectionHandlers()
{
  std::lock_guard<std::mutex> g(zipLock);
  for (auto &kv : zipSectionHandlers)
    kv.second.target.reset();
  zipSectionHandlers.clear();
}

bool DownloaderProject::applyZipSections()
{
  {
    std::lock_guard<std::mutex> g(zipLock);
    if (zipSectionHandlers.empty())
      return false;
  }
  if (!kavpExists())
    return false;
  handleZipSections();
  return true;
}

void DownloaderProject::handleZipSections()
{
  {
    std::lock_guard<std::mutex> g(zipLock);
    if (zipSectionHandlers.empty())
      return;
  }
  const char *stored = sdkProject->getKavpPath();
  if (!stored || !*stored)
    return;
  const KavPath path(stored);
  // One read: the bytes checked are the bytes whose sections are mounted.
  std::vector<uint8_t> bytes;
  if (!kav_read_file(path, bytes))
    return;
  std::vector<uint8_t> signedPart = bytes;
  const bool verified = verify_kavp_signature(signedPart, get_sign_public_key());
  signedPart = std::vector<uint8_t>();
  if (!verified)
    logwarn("Manifest %s is not signed with the configured key: its zip sections need signatures of their own",
      path.c_str());
  KavpManifest manifest;
  logdbg("Parsing %s...", path.c_str());
  if (!kavd_parse_kavp(bytes, manifest, KAVD_KEEP_SECTIONS))
    return;
  bytes = std::vector<uint8_t>();

  ResourceMounts &mounts = get_resource_mounts();
  std::lock_guard<std::mutex> g(zipLock);
  for (auto &[section, h] : zipSectionHandlers)
  {
    bool mounted = false;
    std::set<KavPath> names;
    auto found = manifest.sections.find(section);
    if (found != manifest.sections.end())
      mounted = mounts.mountZipBuffer(h.mountName.c_str(), found->second, names, h.check || !verified);
    if (h.isEvent)
      send_section_event(h.eventName, mounted, names);
    else if (!h.target.empty())
      post_script_cb(new ScriptCbCalleeBool(h.target.get(), mounted, true));
  }
}
