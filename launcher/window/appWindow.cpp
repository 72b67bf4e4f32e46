// The launcher's window: creation, the skin, page resources, size fitting
// and the reload.
#include <launcher/appWindow.h>

#include "pageCalls.h"

#include <launcher/appEventHandler.h>
#include <launcher/appPlatform.h>
#include <launcher/launcherInit.h>
#include <launcher/localizedText.h>
#include <launcher/pageBehaviors.h>
#include <launcher/pageScripts.h>
#include <launcher/resourceMounts.h>
#include <ui/sciterLoader.h>

#include <debug/tarsLog.h>
#include <ioSys/tarsMemStreams.h>
#include <kav/kavEncoding.h>
#include <kav/kavHttpManager.h>
#include <kav/kavPath.h>

#include <mutex>

namespace
{
using page_calls::starts_with_nocase;

// Request threads read the instance while the main thread may end it: both
// go through this lock.
std::mutex instance_lock;
// Set by the first AppWindow constructed and cleared by that object's destructor. Read and write
// it only with instance_lock held.
AppWindow *the_instance = nullptr;

// The receiver of the page's web resources. It outlives every instance, so
// a request still running when the window's object goes finds no instance
// and stops instead of calling into freed memory.
class WebResourceReceiver final : public IHttpCallback
{
public:
  bool onStart(const std::string &) override
  {
    std::lock_guard<std::mutex> g(instance_lock);
    return the_instance != nullptr;
  }
  // On the request's thread: the engine queues the bytes for the window's
  // own thread.
  void onData(const std::string &url, const std::vector<uint8_t> &body) override
  {
    deliver(url, body.data(), uint32_t(body.size()));
  }
  // A failed resource reaches the page empty: the page goes on without it,
  // and its load completes instead of waiting for the resource for ever.
  void onError(const std::string &url, int32_t) override { deliver(url, nullptr, 0); }
  void onComplete(const std::string &) override {}
  void onProgress(const std::string &, int32_t) override {}

private:
  // The lock is held through the engine call, so the window's object cannot end between the check
  // and the use. The mutex is not recursive: nothing called under it may come back through
  // AppWindow::instance() or get_app_window_handle().
  static void deliver(const std::string &url, const uint8_t *data, uint32_t size)
  {
    std::lock_guard<std::mutex> g(instance_lock);
    if (!the_instance || !the_instance->handle())
      return;
    const std::u16string uri = kav_utf8_to_utf16(url);
    get_sciter_api()->SciterDataReady(the_instance->handle(), uri.c_str(), data, size);
  }
};
WebResourceReceiver web_receiver;

// LOAD_OK here means only that the request was accepted; the bytes come later through
// web_receiver. A request that could not be started is discarded at once.
uint32_t load_web_resource(const std::u16string &uri)
{
  const std::string url = kav_utf16_to_utf8(uri);
  ensure_https_host_ca(url);
  return KavHttpManager::instance()->getAsync(url, &web_receiver) ? LOAD_OK : LOAD_DISCARD;
}
} // namespace

// The first object stays the instance; a later one neither replaces it nor clears it when it ends.
AppWindow::AppWindow(ResourceMounts &mounts_) : mounts(mounts_)
{
  std::lock_guard<std::mutex> g(instance_lock);
  if (!the_instance)
    the_instance = this;
}

AppWindow::~AppWindow()
{
  std::lock_guard<std::mutex> g(instance_lock);
  if (the_instance == this)
    the_instance = nullptr;
  // The platform window is cleared only while it is still this object's own.
  if (get_platform_window() == window && window)
    set_platform_window(nullptr);
}

// The lock covers the read of the pointer alone, so deliver() takes it itself and keeps it for as
// long as it uses the object.
AppWindow *AppWindow::instance()
{
  std::lock_guard<std::mutex> g(instance_lock);
  return the_instance;
}

// A second call keeps the existing window and does not look at its arguments. The window is made
// and registered first, then the skin is loaded into it, and the size is fitted last because it is
// measured from the loaded page.
bool AppWindow::createWindow(int32_t width, int32_t height, const char *skin_name)
{
  if (window)
    return true;
  const SciterRect frame{0, 0, width, height};
  HWINDOW made = get_sciter_api()->SciterCreateWindow(SW_TITLEBAR, &frame, nullptr, nullptr, nullptr);
  {
    std::lock_guard<std::mutex> g(instance_lock);
    // Request threads read the handle under the same lock in deliver().
    window = made;
  }
  set_platform_window(window);
  if (!loadSkin(skin_name))
    return false;
  // Kept for reload(), which loads the same skin again.
  skin = skin_name ? skin_name : "";
  fit_window_to_content();
  return true;
}

// The result tells whether the skin file could be opened; the engine's own answer to the HTML is
// only logged.
bool AppWindow::loadSkin(const char *name)
{
  const SciterApiTable *api = get_sciter_api();
  const char *shown = name ? name : "";
  MemGeneralLoadCB *file = mounts.openFile(shown);
  if (!file)
  {
    logdbg("Couldn't get skin file %s", shown);
    return false;
  }
  std::unique_ptr<InPlaceMemLoadCB> page = localize_loaded_text(*file, false);
  // Must come before the load: while it reads the page, the engine asks this callback for
  // resources and behaviours.
  api->SciterSetCallback(window, app_host_callback, nullptr);
  if (api->SciterLoadHtml(window, page->getData(), uint32_t(page->getSize()), nullptr))
    logdbg("Loaded skin %s", shown);
  else
    logdbg("Couldn't load skin %s", shown);
  page.reset();
  api->SciterWindowAttachEventHandler(window, app_event_handler_proc(), app_event_handler_tag(),
                                      APP_EVENT_HANDLER_GROUPS);
  // The sink was an element of the page just replaced. Forgetting it makes take_focus_to_sink()
  // create a new one in the new page when it is next needed.
  forget_focus_sink();
  return true;
}

bool AppWindow::reload(bool resize_only)
{
  logdbg("Reloading...");
  // Remounted before anything is read again, so that the skin and its resources come from the new
  // mounts.
  remount_launcher_data();
  if (resize_only)
    fit_window_to_content();
  else
    loadSkin(skin.c_str());
  reload_script_vm();
  logdbg("Reload complete");
  return true;
}

uint32_t AppWindow::onLoadData(SciterLoadData *request)
{
  // A null address becomes an empty path and goes through the mount lookup like any other.
  const std::u16string uri = request->uri ? std::u16string(request->uri) : std::u16string();
  if (starts_with_nocase(uri, "sciter:"))
    return LOAD_OK;
  if (starts_with_nocase(uri, "http://") || starts_with_nocase(uri, "https://"))
    return load_web_resource(uri);

  // "file:///a" and "file://a" name the same mounted path.
  std::u16string path = uri;
  if (starts_with_nocase(uri, "file://"))
  {
    size_t start = 7;
    if (start < uri.size() && uri[start] == u'/')
      ++start;
    path = uri.substr(start);
  }
  const std::string utf8_path = kav_utf16_to_utf8(path);
  MemGeneralLoadCB *file = mounts.openPath(KavPath(utf8_path.c_str()));
  if (!file)
  {
    logdbg("Resource %s not found", utf8_path.c_str());
    return LOAD_DISCARD;
  }
  // The data is handed over under the address as requested, not the shortened path, since the
  // engine matches it to its request by that address.
  get_sciter_api()->SciterDataReady(window, uri.c_str(), file->getData(), uint32_t(file->getSize()));
  return LOAD_OK;
}

AppWindow &get_app_window()
{
  // Never destroyed: request threads and late callbacks may still reach it
  // while the process ends.
  static AppWindow *const window = new AppWindow(get_resource_mounts());
  return *window;
}

HWINDOW get_app_window_handle()
{
  std::lock_guard<std::mutex> g(instance_lock);
  return the_instance ? the_instance->handle() : nullptr;
}

bool fit_window_to_content()
{
  HWINDOW window = get_app_window_handle();
  const SciterApiTable *api = get_sciter_api();
  int32_t w = 0, h = 0;
  mac_get_client_size(w, h);
  logdbg("Window size %dx%d", w, h);
  const uint32_t cw = api->SciterGetMinWidth(window);
  // The height depends on the width given, so the minimum width is asked for first.
  const uint32_t ch = api->SciterGetMinHeight(window, cw);
  logdbg("Sciter content size %ux%u", cw, ch);
  // Compared in 64 bits, so the unsigned content size and the signed window size meet without a
  // sign conversion.
  if (int64_t(cw) == w && int64_t(ch) == h)
    return true;
  int32_t sw = 0, sh = 0;
  mac_get_screen_size(sw, sh);
  // The frame includes the title bar, the content size does not. With a 1440x900 screen, 800x600
  // content and a 28 px bar, the frame is 800x628 at x 320, y 136.
  const int32_t frame_height = int32_t(ch) + mac_get_title_bar_height();
  const int32_t x = (sw - int32_t(cw)) / 2;
  const int32_t y = (sh - frame_height) / 2;
  mac_set_window_frame(x, y, int32_t(cw), frame_height);
  logdbg("Reposition window to %dx%d", x, y);
  return true;
}

uint32_t app_host_callback(SciterCallbackNotification *notification, void *)
{
  switch (notification->code)
  {
  case SC_LOAD_DATA:
  {
    AppWindow *window = AppWindow::instance();
    return window ? window->onLoadData(reinterpret_cast<SciterLoadData *>(notification)) : LOAD_DISCARD;
  }
  case SC_ATTACH_BEHAVIOR:
  {
    auto *attach = reinterpret_cast<SciterAttachBehavior *>(notification);
    BehaviorHandler handler;
    // 0 tells the engine that no handler was supplied; 1 is returned only after the procedure and
    // its tag are filled in.
    if (!attach->behaviorName || !find_page_behavior(attach->behaviorName, attach->element, handler))
      return 0;
    attach->elementProc = handler.proc;
    attach->elementTag = handler.tag;
    return 1;
  }
  default:
    return 0;
  }
}
