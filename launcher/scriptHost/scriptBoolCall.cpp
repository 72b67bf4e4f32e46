// A background check's answer handed to a script function.
#include <launcher/scriptCall.h>
#include <launcher/scriptHost.h>

#include <debug/tarsLog.h>

ScriptBoolCall::ScriptBoolCall(const Sqglue::Object &fn) : callback(fn.GetVM(), fn.GetObject()) {}

void ScriptBoolCall::done(int32_t ok, int32_t value)
{
  if (scripthost::script_stop_event().isSet())
    return;
  if (!callback.empty())
    post_script_cb(new ScriptCbOwnerBool(std::move(callback), ok && value));
  else
    logdbg("Trying to call NULL script callback!");
  delete this;
}
