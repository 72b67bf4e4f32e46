// checkGameVersion: whether the game installed in a folder is still the
// manifest master's current version, told to a script function; with a
// period, the one "Periodic version check" thread that repeats the check
// and raises launcherRestartNeeded once the version differs.
#include "kavdownloadNatives.h"

#include <launcher/launcherClock.h>
#include <launcher/launcherState.h>
#include <launcher/scriptCall.h>
#include <launcher/scriptCallbacks.h>
#include <launcher/scriptHost.h>

#include <debug/tarsLog.h>
#include <kav/kavFiles.h>
#include <kav/kavSessionApi.h>
#include <kav/kavSessionInterfaces.h>
#include <kav/kavThread.h>

#include <atomic>
#include <memory>
#include <string>

namespace kavdownload
{
namespace
{
// The session's completion of one version request: true for the target
// when the master's version differs from the installed one. A failed
// request looks like an up-to-date game. Deletes itself.
class VersionAnswer final : public IKavrel2Cb
{
public:
  VersionAnswer(IScriptCall *call, std::shared_ptr<SyncScriptCall> waiter) : target(call), held(std::move(waiter)) {}
  void onResult(int32_t, void *, int32_t, void *result) override
  {
    target->done(1, result != nullptr ? 1 : 0);
    delete this;
  }

private:
  IScriptCall *target;
  // Keeps a waiter's answer alive for a waiter that gave up (stopped).
  std::shared_ptr<SyncScriptCall> held;
};

class VersionChecker final : public KavBetterThread
{
public:
  VersionChecker(std::string folder_, std::string name_, std::string tag_, int32_t period_s)
      : KavBetterThread("Periodic version check"), folder(std::move(folder_)), name(std::move(name_)),
        tag(std::move(tag_))
  {
    period.start(uint32_t(period_s) * 1000u);
  }
  ~VersionChecker() override
  {
    stopEvent.set();
    waitDone(-1);
  }
  void run() override
  {
    KavEvent &scriptStop = scripthost::script_stop_event();
    while (!stopEvent.isSet() && !scriptStop.isSet())
    {
      if (period.due() && !scriptStop.isSet() && check_game_update(folder, name, tag, nullptr, &stopEvent) > 0)
      {
        launcher_state().launcherRestartNeeded = true;
        logdbg("Version of %s changed: restart needed, periodic check ends", name.c_str());
        return;
      }
      if (stopEvent.wait(100))
        return;
    }
  }

private:
  // Looked at every 100 ms; only this thread touches it.
  LauncherPeriod period;
  const std::string folder, name, tag;
};

// One checker per process, whatever later calls ask; the pool owns it.
std::atomic<bool> checker_started{false};
} // namespace

int32_t check_game_update(const std::string &folder, const std::string &name, const std::string &tag,
  IScriptCall *call, KavEvent *stop)
{
  if (folder.empty() || name.empty())
    return 0;
  KavPath path;
  if (!kavp_path_of(folder.c_str(), name.c_str(), path))
    return 0;
  if (!kav_path_exists(path))
  {
    logdbg("%s not found", path.c_str());
    if (call)
      call->done(1, 1);
    return 1;
  }
  std::shared_ptr<SyncScriptCall> waiter;
  if (!call)
  {
    waiter = std::make_shared<SyncScriptCall>();
    call = waiter.get();
  }
  IKavrel2Session *session = launcher_state().session;
  auto *answer = new VersionAnswer(call, waiter);
  KavAsyncHandle handle{answer, nullptr};
  IKavrel2ItemProc *items = session ? session->getItemProc() : nullptr;
  const uint32_t code = !items        ? 1u
                        : tag.empty() ? items->checkVersionAsync(folder.c_str(), name.c_str(), &handle)
                                      : items->checkVersionAsync(folder.c_str(), name.c_str(), tag.c_str(), &handle);
  if (code != 0)
  {
    // No completion will come: nobody is told, and nobody waits for it.
    logdbg("Version check of %s not started: %u", name.c_str(), code);
    delete answer;
    return -1;
  }
  if (!waiter)
    return 0;
  // Until the answer, the caller's stop or the script VM's shutdown.
  KavEvent *events[] = {&waiter->answered, &scripthost::script_stop_event(), stop};
  if (kav_wait_any_event(events, stop ? 3 : 2, uint32_t(-1)) != 0)
    return 0;
  return waiter->result;
}

KavBetterThread *make_version_checker(const std::string &folder, const std::string &name, const std::string &tag,
  int32_t period_s)
{
  return new VersionChecker(folder, name, tag, period_s);
}

void check_game_version(StringArg folder, StringArg name, StringArg tag, ValueArg callback, IntArg period)
{
  if (!folder || !*folder || !name || !*name || callback.IsNull())
    return;
  if (period > 0 && !checker_started.exchange(true))
    scripthost::script_thread_pool().add(make_version_checker(folder, name, tag, period));
  auto *cb = new ScriptBoolCall(callback);
  if (check_game_update(folder, name, tag, cb, nullptr) < 0)
    delete cb;
}
} // namespace kavdownload
