// The Steam start: when the environment names a Steam application id, the
// library in the bundle's Frameworks folder is loaded and initialised on a
// worker of the script pool; one utility call follows once both the window
// and the initialisation are there, whichever comes last.
#include <launcher/scriptHost.h>

#include <launcher/appPlatform.h>

#include <debug/tarsLog.h>
#include <kav/kavFiles.h>
#include <kav/kavSync.h>
#include <kav/kavThread.h>

#include <dlfcn.h>
#include <mutex>

namespace scripthost
{
// Loads the Steam library on the calling thread, then initialises it on a pool worker, so a true
// start means only that the worker is queued. One shared state joins the start, the worker, the
// window notice and the shutdown. The worker publishes its result there under the lock, and either
// it or the window notice makes the utility call, depending on which finds the other's mark.
// Shutdown undoes a published initialisation and leaves the state ready for another start.
bool launched_from_steam();

namespace
{
using steam_init_t = bool (*)();
using steam_shutdown_t = void (*)();
using steam_utils_t = void *(*)();
using steam_create_interface_t = void *(*)(const char *version);
using steam_pipe_t = int32_t (*)();
// Interface methods take the interface itself first.
using client_get_utils_t = void *(*)(void *client, int32_t pipe, const char *version);
using utils_post_init_t = void (*)(void *utils, int32_t arg);

struct SteamState
{
  // Held while the worker publishes its result and while the window notice or shutdown reads it,
  // so neither sees half of it.
  std::recursive_mutex lock;
  void *library = nullptr;
  // Set only after shutdown and utils are both filled in, so code that finds it true may call
  // through either without a null check.
  bool initialised = false;
  steam_shutdown_t shutdown = nullptr;
  void *utils = nullptr;
  bool postInitPending = false;

  ~SteamState()
  {
    if (library)
      dlclose(library);
  }
};

SteamState &steam()
{
  static SteamState s;
  return s;
}

// Reads the object's first word as a pointer to its function table and takes the entry at index;
// index 2 gives the third function. Nothing checks the range, and object must not be null.
void *virtual_entry(void *object, int index) { return (*static_cast<void ***>(object))[index]; }

// Under the Steam lock.
void post_init_call()
{
  reinterpret_cast<utils_post_init_t>(virtual_entry(steam().utils, STEAM_UTILS_POST_INIT_INDEX))(steam().utils, 1);
}

class SteamInitAsync final : public KavBetterThread
{
public:
  // run() uses only the base's stop event: the base's bounded wait at
  // destruction covers it.
  SteamInitAsync() : KavBetterThread("Steam API initialization") {}

  void run() override
  {
    if (stopEvent.isSet())
      return;
    void *utils = nullptr;
    if (!initialise(utils))
    {
      // A stop seen inside initialise() also ends here, not just a failed step. Clearing the
      // handle keeps the destructor and the next start from closing it twice.
      std::lock_guard<std::recursive_mutex> g(steam().lock);
      if (steam().library)
        dlclose(steam().library);
      steam().library = nullptr;
      return;
    }
    logdbg("Steam API initialized");
    if (stopEvent.isSet())
      return;
    std::lock_guard<std::recursive_mutex> g(steam().lock);
    steam().utils = utils;
    steam().initialised = true;
    // If the window came first, its notice found initialised false and left this mark, so the call
    // is made here; otherwise steam_post_init() makes it.
    if (steam().postInitPending)
    {
      post_init_call();
      steam().postInitPending = false;
    }
  }

private:
  bool initialise(void *&utils)
  {
    void *lib = steam().library;
    auto init = reinterpret_cast<steam_init_t>(dlsym(lib, "SteamAPI_Init"));
    if (!init)
      return fail("SteamAPI_Init not found in steam_api library");
    auto shut = reinterpret_cast<steam_shutdown_t>(dlsym(lib, "SteamAPI_Shutdown"));
    if (!shut)
      return fail("SteamAPI_Shutdown not found in steam_api library");
    steam().shutdown = shut;
    auto get_utils = reinterpret_cast<steam_utils_t>(dlsym(lib, "SteamUtils"));
    auto create = reinterpret_cast<steam_create_interface_t>(dlsym(lib, "SteamInternal_CreateInterface"));
    // A running library call can't be interrupted, so the stop event is checked between the steps.
    if (stopEvent.isSet())
      return false;
    if (!init())
      return fail("SteamAPI_Init() returned false");
    if (stopEvent.isSet())
      return false;
    if (get_utils)
    {
      utils = get_utils();
      // A non-null pointer gives true at once; null reaches fail(), which logs and gives false.
      return utils || fail("SteamUtils() returned NULL");
    }
    if (!create)
      return fail("Both SteamUtils() and SteamInternal_CreateInterface() not found in steam_api.dll");
    auto pipe = reinterpret_cast<steam_pipe_t>(dlsym(lib, "SteamAPI_GetHSteamPipe"));
    if (!pipe)
      return fail("SteamAPI_GetHSteamPipe not found in steam_api library");
    void *client = create("SteamClient020");
    if (!client)
      return fail("SteamInternal_CreateInterface() returned NULL");
    if (stopEvent.isSet())
      return false;
    auto client_utils = reinterpret_cast<client_get_utils_t>(virtual_entry(client, STEAM_CLIENT_GET_UTILS_INDEX));
    utils = client_utils(client, pipe(), "SteamUtils010");
    return utils || fail("ISteamClient::GetISteamUtils() returned NULL");
  }

  static bool fail(const char *message)
  {
    logdbg("%s", message);
    return false;
  }
};
} // namespace

KavPath steam_library_path()
{
  KavPath bundle;
  mac_get_bundle_path(bundle);
  return KavPath(bundle, "Contents/Frameworks/libsteam_api.so");
}

bool start_steam_api()
{
  if (!launched_from_steam())
  {
    logdbg("Not using Steam API because isn't running under Steam");
    return false;
  }
  const KavPath path = steam_library_path();
  if (!kav_path_exists(path))
  {
    logdbg("%s not found, Steam API inaccessible", path.c_str());
    return false;
  }
  {
    std::lock_guard<std::recursive_mutex> g(steam().lock);
    // A worker stopped before publishing can leave its handle here; it is closed before being
    // overwritten.
    if (steam().library)
      dlclose(steam().library);
    steam().library = dlopen(path.c_str(), RTLD_LAZY);
    if (!steam().library)
    {
      logdbg("Couldn't load %s, Steam API inaccessible", path.c_str());
      return false;
    }
  }
  script_thread_pool().add(new SteamInitAsync);
  return true;
}

void steam_post_init()
{
  std::lock_guard<std::recursive_mutex> g(steam().lock);
  if (steam().initialised)
    post_init_call();
  else
    steam().postInitPending = true;
}

void shutdown_steam_api()
{
  std::lock_guard<std::recursive_mutex> g(steam().lock);
  // A window notice waiting for an initialisation that never came ends
  // here too: a later start must not take it for its own window.
  steam().postInitPending = false;
  if (!steam().initialised)
    return;
  // Must run before dlclose, since the function lies inside the library being unloaded.
  steam().shutdown();
  dlclose(steam().library);
  steam().library = nullptr;
  steam().shutdown = nullptr;
  steam().utils = nullptr;
  steam().initialised = false;
}
} // namespace scripthost
