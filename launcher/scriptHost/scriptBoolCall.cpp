// A background check's answer handed to a script function.
#include <launcher/scriptCall.h>
#include <launcher/scriptHost.h>

#include <debug/tarsLog.h>

ScriptBoolCall::ScriptBoolCall(const Sqglue::Object &fn) : callback(fn.GetVM(), fn.GetObject()) {}

void ScriptBoolCall::done(int32_t ok, int32_t value)
{
  // A VM shutting down takes no more calls. The function is still let go:
  // off the script thread through the queue, which frees the record of a VM
  // closed meanwhile without touching it.
  const bool stopping = scripthost::script_stop_event().isSet();
  if (!stopping && !callback.empty())
    post_script_cb(new ScriptCbOwnerBool(std::move(callback), ok && value));
  else if (!stopping)
    logdbg("Trying to call NULL script callback!");
  delete this;
}
