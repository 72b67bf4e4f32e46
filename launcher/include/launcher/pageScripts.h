#pragma once
// What the host window and its element handler ask of the scripts: calling a
// global script function, the event bus, the CA bundle of a page's https
// hosts, and restarting the scripts after a skin reload. The launcher's
// script natives install the implementation; without one, script calls are
// logged as not available, no event has listeners and a reload restarts
// nothing.
#include <string>

class IPageScripts
{
public:
  virtual ~IPageScripts() = default;

  // A global script function called with no arguments; false for an empty
  // name or a missing function (logged when `report_missing`). `result`
  // (may be null) gets the function's boolean answer.
  virtual bool callScriptFunction(const char *name, bool *result, bool report_missing) = 0;
  // Whether some script VM on the event bus listens to `event` (any source).
  virtual bool hasEventListeners(const char *event) = 0;
  // The event without payload and without source.
  virtual void sendEvent(const char *event) = 0;
  // An https URL whose host was not seen before gets the launcher's CA
  // bundle for that host.
  virtual void ensureHttpsHostCa(const std::string &url) = 0;
  // The script VM stopped and started again, told onWindowCreated and
  // onInitComplete again.
  virtual void reloadScriptVm() = 0;
};

// Not owned; null: none.
void set_page_scripts(IPageScripts *scripts);
IPageScripts *get_page_scripts();

// The calls through the installed implementation (or its absence).
bool call_script_function(const char *name, bool *result, bool report_missing);
bool page_event_has_listeners(const char *event);
void send_page_event(const char *event);
void ensure_https_host_ca(const std::string &url);
void reload_script_vm();
