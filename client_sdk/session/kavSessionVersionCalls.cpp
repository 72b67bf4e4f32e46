// The session's version and manifest operations: argument checks, the
// local manifest path, then the call contract over the actions of
// kavSessionVersion.h.
#include "kavSessionCalls.h"
#include "kavSessionVersion.h"

#include <kav/kavFiles.h>
#include <kav/kavSessionString.h>

namespace
{
// One number per operation: the blocking and the asynchronous form use the same kind, and so do
// the forms with and without a tag.
constexpr int32_t kindCheckVersion = 3;
constexpr int32_t kindGetKavp = 4;
constexpr int32_t kindGetKavpVersion = 5;
constexpr int32_t kindGetVersion = 22;
constexpr int32_t kindCheckNewerKavp = 28;

// 0 with the path of an existing local manifest; 2 for missing texts or a
// project name that leaves the folder; 7 when the file is not there.
uint32_t existing_manifest(const char *folder, const char *project, KavPath &path)
{
  // Null must be refused here, because the callers build a std::string from the project name
  // straight afterwards, and that constructor must not be given null.
  if (!kav_session_text_given(folder) || !kav_session_text_given(project))
    return KavSession::statusBadArgument;
  if (!kav_session_manifest_path(folder, project, path))
    return KavSession::statusBadArgument;
  // The existence test has to stay last. By now the path is filled in, and the checkNewerKavp
  // forms go on with it even when the answer is statusNotFound.
  return kav_path_exists(path) ? KavSession::statusOk : KavSession::statusNotFound;
}

// Hands a blocking call's object to the out-argument on success; frees it
// otherwise (no call leaves one behind on failure).
template <class T> uint32_t hand_out(uint32_t code, T *object, T **out)
{
  // On success *out is written even when the object is null, so a caller can get statusOk together
  // with a null pointer. On failure *out keeps its old value. The object ends up in exactly one
  // place, either with the caller or released.
  if (code == KavSession::statusOk && out)
    *out = object;
  else if (object)
    object->release();
  return code;
}
} // namespace

// ---- checkVersion ------------------------------------------------------------------

// The short forms send the empty tag; the long ones require a tag.
uint32_t KavSession::checkVersionAsync(const char *folder, const char *project, KavAsyncHandle *handle)
{
  // Goes straight to checkVersionWith with "", past the tag test of the longer overload.
  return checkVersionWith(folder, project, "", handle);
}

uint32_t KavSession::checkVersion(const char *folder, const char *project, bool *differs)
{
  return checkVersionWith(folder, project, "", differs);
}

uint32_t KavSession::checkVersionAsync(const char *folder, const char *project, const char *tag,
                                       KavAsyncHandle *handle)
{
  // The tag is tested here and not in checkVersionWith, which has to accept the empty tag of the
  // short forms.
  return kav_session_text_given(tag) ? checkVersionWith(folder, project, tag, handle) : statusBadArgument;
}

uint32_t KavSession::checkVersion(const char *folder, const char *project, const char *tag, bool *differs)
{
  return kav_session_text_given(tag) ? checkVersionWith(folder, project, tag, differs) : statusBadArgument;
}

uint32_t KavSession::checkVersionWith(const char *folder, const char *project, const char *tag,
                                      KavAsyncHandle *handle)
{
  // The handle is tested before the disk is touched, so a null handle gives statusBadArgument even
  // when the manifest is missing too.
  if (!handle)
    return statusBadArgument;
  KavPath path;
  // The declaration doubles as the test because statusOk is 0: a refused argument (2) or a missing
  // manifest (7) goes back to the caller unchanged, and no action is started.
  if (const uint32_t code = existing_manifest(folder, project, path))
    return code;
  // Made only after the null tests above. The lambda below refers to these locals and to path, so
  // it may be used only until this method returns; what the action needs later it must copy in
  // build.
  const std::string name(project), tagText(tag);
  return callAsync<CheckVersionAction>(kindCheckVersion, handle, [&](CheckVersionAction &a) {
    return a.build(path, name, tagText);
  });
}

uint32_t KavSession::checkVersionWith(const char *folder, const char *project, const char *tag, bool *differs)
{
  // Without a place for the answer the call would be pointless, so it is refused before the
  // manifest is looked for.
  if (!differs)
    return statusBadArgument;
  KavPath path;
  if (const uint32_t code = existing_manifest(folder, project, path))
    return code;
  const std::string name(project), tagText(tag);
  // This action's result is read as a flag and never as an object, so there is nothing to release
  // afterwards.
  void *result = nullptr;
  const uint32_t code = callBlocking<CheckVersionAction>(
      kindCheckVersion, [&](CheckVersionAction &a) { return a.build(path, name, tagText); }, &result);
  // A non-null result means the versions differ. After a failure *differs is left as it was, so
  // the caller must look at the code first.
  if (code == statusOk)
    *differs = result != nullptr;
  return code;
}

// ---- getKavpVersion ----------------------------------------------------------------

uint32_t KavSession::getKavpVersionAsync(const char *folder, const char *project, KavAsyncHandle *handle)
{
  if (!handle)
    return statusBadArgument;
  KavPath path;
  if (const uint32_t code = existing_manifest(folder, project, path))
    return code;
  // The project name serves only to find the manifest. The action is given the path alone and is
  // started with run, so no texts need copying here.
  return callAsync<GetKavpVersionAction>(kindGetKavpVersion, handle,
                                         [&](GetKavpVersionAction &a) { return a.run(path); });
}

uint32_t KavSession::getKavpVersion(const char *folder, const char *project, IKavrel2Binary **out)
{
  if (!out)
    return statusBadArgument;
  KavPath path;
  if (const uint32_t code = existing_manifest(folder, project, path))
    return code;
  // Starts as null so that hand_out sees a defined pointer even when the call fails before there
  // is a result.
  IKavrel2Binary *result = nullptr;
  const uint32_t code = callBlocking<GetKavpVersionAction>(
      kindGetKavpVersion, [&](GetKavpVersionAction &a) { return a.run(path); }, &result);
  // Ownership passes to the caller here: after statusOk with a non-null *out, the caller has to
  // release the object.
  return hand_out(code, result, out);
}

// ---- getKavp -----------------------------------------------------------------------

uint32_t KavSession::getKavpAsync(const char *project, KavAsyncHandle *handle)
{
  return getKavpWith(project, "", handle);
}

uint32_t KavSession::getKavp(const char *project, IKavrel2Binary **out) { return getKavpWith(project, "", out); }

uint32_t KavSession::getKavpAsync(const char *project, const char *tag, KavAsyncHandle *handle)
{
  // A tag that was asked for but is missing is an error, and is not quietly treated as the
  // untagged request.
  return kav_session_text_given(tag) ? getKavpWith(project, tag, handle) : statusBadArgument;
}

uint32_t KavSession::getKavp(const char *project, const char *tag, IKavrel2Binary **out)
{
  return kav_session_text_given(tag) ? getKavpWith(project, tag, out) : statusBadArgument;
}

uint32_t KavSession::getKavpWith(const char *project, const char *tag, KavAsyncHandle *handle)
{
  // No folder is involved and no local manifest is looked up, so this check can refuse a call only
  // with statusBadArgument, not with statusNotFound.
  if (!kav_session_text_given(project) || !handle)
    return statusBadArgument;
  const std::string name(project), tagText(tag);
  return callAsync<GetKavpAction>(kindGetKavp, handle, [&](GetKavpAction &a) { return a.build(name, tagText); });
}

uint32_t KavSession::getKavpWith(const char *project, const char *tag, IKavrel2Binary **out)
{
  if (!kav_session_text_given(project) || !out)
    return statusBadArgument;
  const std::string name(project), tagText(tag);
  IKavrel2Binary *result = nullptr;
  // The build lambda sees the local copies by reference. That holds because they live until this
  // method returns.
  const uint32_t code = callBlocking<GetKavpAction>(
      kindGetKavp, [&](GetKavpAction &a) { return a.build(name, tagText); }, &result);
  return hand_out(code, result, out);
}

// ---- checkNewerKavp ----------------------------------------------------------------

uint32_t KavSession::checkNewerKavpAsync(const char *folder, const char *project, const char *tag,
                                         KavAsyncHandle *handle)
{
  // The other asynchronous calls here refuse a null handle. This one accepts it and turns into the
  // blocking call, so the calling thread waits for the whole operation.
  if (!handle)
  {
    // No receiver for the manifest: wait for the status and free it here.
    IKavrel2Binary *unused = nullptr;
    const uint32_t code = checkNewerKavp(folder, project, tag, &unused);
    // hand_out writes the pointer only on success, so after a failure it is still null here.
    KavBinary::release(unused);
    return code;
  }
  KavPath path;
  const uint32_t code = existing_manifest(folder, project, path);
  // Only bad arguments stop the call. With a valid folder and project but no manifest on disk,
  // code is 7, path is set all the same, and the request is still built.
  if (code == statusBadArgument)
    return code;
  // The tag is optional here and has not been tested, so it goes through kav_session_text; the
  // plain std::string constructor used for the project must not be given null.
  const std::string name(project), tagText = kav_session_text(tag);
  return callAsync<CheckNewerKavpAction>(kindCheckNewerKavp, handle, [&](CheckNewerKavpAction &a) {
    return a.build(path, name, tagText);
  });
}

uint32_t KavSession::checkNewerKavp(const char *folder, const char *project, const char *tag, IKavrel2Binary **out)
{
  // Tested first, since hand_out would otherwise drop a manifest that was fetched for nobody.
  if (!out)
    return statusBadArgument;
  KavPath path;
  // The local manifest need not exist: then "ver" is sent empty.
  if (existing_manifest(folder, project, path) == statusBadArgument)
    return statusBadArgument;
  const std::string name(project), tagText = kav_session_text(tag);
  IKavrel2Binary *result = nullptr;
  const uint32_t code = callBlocking<CheckNewerKavpAction>(
      kindCheckNewerKavp, [&](CheckNewerKavpAction &a) { return a.build(path, name, tagText); }, &result);
  return hand_out(code, result, out);
}

// ---- getVersion --------------------------------------------------------------------

uint32_t KavSession::getVersionAsync(const char *project, const char *tag, KavAsyncHandle *handle)
{
  // Only the project and the receiver are required; a missing tag does not refuse the call.
  if (!kav_session_text_given(project) || !handle)
    return statusBadArgument;
  const std::string name(project), tagText = kav_session_text(tag);
  // Read once, before the action is made, so that the connect and the total limit handed to build
  // come from the same reading.
  const TimeoutPair limits = getTimeoutsB();
  return callAsync<GetVersionAction>(kindGetVersion, handle, [&](GetVersionAction &a) {
    return a.build(name, tagText, limits.connect, limits.total);
  });
}

uint32_t KavSession::getVersion(const char *project, const char *tag, IKavrel2String **out)
{
  if (!kav_session_text_given(project) || !out)
    return statusBadArgument;
  const std::string name(project), tagText = kav_session_text(tag);
  // Same pair of limits as in the asynchronous form, so both forms build the same request.
  const TimeoutPair limits = getTimeoutsB();
  IKavrel2String *result = nullptr;
  const uint32_t code = callBlocking<GetVersionAction>(
      kindGetVersion, [&](GetVersionAction &a) { return a.build(name, tagText, limits.connect, limits.total); },
      &result);
  return hand_out(code, result, out);
}

// Wraps the overload above: passing the address of an IKavrel2String pointer selects it. The
// argument checks, the call and the clean-up after a failure all happen there.
uint32_t KavSession::getVersion(const char *project, const char *tag, std::string &out)
{
  IKavrel2String *text = nullptr;
  const uint32_t code = getVersion(project, tag, &text);
  // A "DONE" answer succeeds without a text: the string stays as it was.
  if (code == statusOk && text)
  {
    // The length is passed explicitly, so the copy does not depend on a terminating zero. It must
    // be made before the release on the next line, after which the text may be gone.
    out.assign(text->getText(), text->getLength());
    text->release();
  }
  return code;
}
