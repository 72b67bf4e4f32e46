// The window's way to the scripts, through what the script natives install.
#include <launcher/pageScripts.h>

#include <debug/tarsLog.h>

#include <atomic>

namespace
{
// Not owned here. Null means that no scripts are installed; being atomic, it can be set and read
// from different threads.
std::atomic<IPageScripts *> page_scripts{nullptr};
}

void set_page_scripts(IPageScripts *scripts) { page_scripts = scripts; }
IPageScripts *get_page_scripts() { return page_scripts.load(); }

// When this returns false without reaching the scripts, `*result` keeps its old value, so callers
// should set it beforehand.
bool call_script_function(const char *name, bool *result, bool report_missing)
{
  if (!name || !*name)
    return false;
  // Loaded once, so the null test and the call use the same pointer.
  if (IPageScripts *scripts = get_page_scripts())
    return scripts->callScriptFunction(name, result, report_missing);
  if (report_missing)
    logdbg("Script function %s not called: no script VM", name);
  return false;
}

// A null or empty event name counts as having no listeners.
bool page_event_has_listeners(const char *event)
{
  IPageScripts *scripts = get_page_scripts();
  return scripts && event && *event && scripts->hasEventListeners(event);
}

void send_page_event(const char *event)
{
  if (IPageScripts *scripts = get_page_scripts())
    scripts->sendEvent(event);
}

void ensure_https_host_ca(const std::string &url)
{
  if (IPageScripts *scripts = get_page_scripts())
    scripts->ensureHttpsHostCa(url);
}

void reload_script_vm()
{
  if (IPageScripts *scripts = get_page_scripts())
    scripts->reloadScriptVm();
  else
    logdbg("Script VM reload skipped: no script VM");
}
