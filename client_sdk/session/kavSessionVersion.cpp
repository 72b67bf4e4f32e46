// The manifest-master actions (kavSessionVersion.h).
#include "kavSessionVersion.h"

#include <kav/kavBencode.h>
#include <kav/kavFiles.h>
#include <kav/kavSessionString.h>
#include <osApiWrappers/tarsFilePath.h>

#include <cstdint>

std::string kav_read_kavp_version(const KavPath &path)
{
  std::vector<uint8_t> bytes;
  if (!kav_read_file(path, bytes))
    return std::string();
  KavBencode manifest;
  if (!manifest.parse(bytes))
    return std::string();
  // A key missing at either level is caught by the isString test below, so the lookups need no
  // checks of their own.
  const KavParserVal &version = manifest.value().find("kavp").find("version");
  if (!version.isString())
    return std::string();
  const KavParserVal::Bytes &text = version.getString();
  // Copied byte for byte, because `manifest` and the text inside it end with this function.
  return std::string(text.begin(), text.end());
}

bool kav_session_manifest_path(const char *folder, const char *project, KavPath &out)
{
  char joined[TARS_MAX_PATH];
  if (!join_confined_path(joined, sizeof(joined), folder, project))
    return false;
  KavPath path;
  path.assign(joined);
  path.setExtension(".kavp");
  // `out` is assigned only once the whole path is ready, which keeps it untouched when the join is
  // refused.
  out = path;
  return true;
}

// ---- GetVersionAction ----------------------------------------------------------

bool KavSession::GetVersionAction::build(const std::string &project, const std::string &tag, int32_t connect,
                                         int32_t total)
{
  KavHttpParams form = {{"proj", project}};
  if (!tag.empty())
    form["tag"] = tag;
  // The fallback request applies a total time-out only together with a
  // connect time-out; 0 stands for the HTTP layer's default, so a total
  // set alone goes with that default.
  if (connect == 0 && total != 0)
    connect = KavHttpManager::instance()->connectTimeout;
  // With connect 0 and total 30, the request gets the manager's connect time-out and 30; with both
  // 0, the zeros are passed on as they are.
  return getTimed(session->getUrl(kind), form, connect, total);
}

void *KavSession::GetVersionAction::makeResult(const std::string &version)
{
  // The pointer leaves as void*, which forgets its type, so it must be cast first to the very
  // interface the receiver reads it back as.
  return static_cast<IKavrel2String *>(new KavSessionString(version));
}

// ---- CheckVersionAction --------------------------------------------------------

namespace
{
// CheckVersionAction asks for this kind's address instead of the one of its own kind.
constexpr int32_t getVersionKind = 22;
}

// A marker, never an object: it is never dereferenced or released.
void *const KavSession::CheckVersionAction::differs = reinterpret_cast<void *>(uintptr_t(0xFFFF));

bool KavSession::CheckVersionAction::build(const KavPath &manifest, const std::string &project,
                                           const std::string &tag)
{
  // Kept in the action because makeResult needs it later, when the answer has arrived.
  manifestPath = manifest;
  // The same get-version address as GetVersionAction.
  return get(session->getUrl(getVersionKind), {{"proj", project}, {"tag", tag}});
}

void *KavSession::CheckVersionAction::makeResult(const std::string &version)
{
  // The file is read now, not in build, so a manifest replaced during the request counts in its
  // new state. A missing one reads as empty and therefore differs from a non-empty version.
  return kav_read_kavp_version(manifestPath) == version ? nullptr : differs;
}

// ---- manifest downloads ----------------------------------------------------------

bool KavSession::GetKavpAction::build(const std::string &project, const std::string &tag)
{
  return sendToMaster(session->getUrl(kind), {{"proj", project}, {"tag", tag}, {"consist", "1"}});
}

// Nothing is compared here: the local version, read before the request is sent, goes along as
// "ver".
bool KavSession::CheckNewerKavpAction::build(const KavPath &manifest, const std::string &project,
                                             const std::string &tag)
{
  // A missing or unreadable manifest reads as the empty version.
  return sendToMaster(session->getUrl(kind),
                      {{"proj", project}, {"tag", tag}, {"ver", kav_read_kavp_version(manifest)}});
}

// ---- GetKavpVersionAction ----------------------------------------------------------

bool KavSession::GetKavpVersionAction::run(const KavPath &manifest)
{
  // An unreadable file and an empty version text look the same here, and both end as not found.
  const std::string version = kav_read_kavp_version(manifest);
  if (version.empty())
    finish(statusNotFound, nullptr);
  else
    finish(statusOk, static_cast<IKavrel2Binary *>(new KavBinary(version.data(), version.size())));
  // Both outcomes reach this line after finish, so whoever waits on `done` finds the action
  // already finished.
  done.set();
  return true;
}
