#pragma once
// How the natives of "launcher.system" hold the script functions they are
// given and hand results to them from worker and request threads.
#include <launcher/scriptCallbacks.h>

#include <debug/tarsLog.h>
#include <nuvel/sqglueObject.h>

#include <utility>

namespace launchersystem
{
// Script thread. A counted reference on any value (a callback may be any).
inline ScriptFuncRef hold_callback(const Sqglue::Object &callback)
{
  return ScriptFuncRef(callback.GetVM(), callback.GetObject());
}

// Any thread: the function moves into a posted owner callback, so each
// function is called at most once; a second post finds it taken.
template <class Callback, class... Args>
void post_callback(ScriptFuncRef &fn, Args... args)
{
  if (fn.empty())
  {
    logdbg("Trying to call NULL script callback!");
    return;
  }
  post_script_cb(new Callback(std::move(fn), args...));
}
} // namespace launchersystem
