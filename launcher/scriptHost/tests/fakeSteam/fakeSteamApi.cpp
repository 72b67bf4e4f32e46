// A stand-in for the Steam library with the entries the launcher looks up.
// Built twice: with SteamUtils(), and (FAKE_STEAM_CLIENT_ONLY) with only the
// client interface path. Environment: FAKE_STEAM_INIT_FAILS=1 makes the
// initialisation fail, FAKE_STEAM_INIT_DELAY_MS delays it. The counts are
// read through fake_steam_count.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace
{
std::atomic<int> inits{0}, shutdowns{0}, post_init_calls{0}, last_post_init_arg{-1}, utils_requests{0};

// Ten methods the launcher never calls, then the one it does (slot 10).
class FakeUtils
{
public:
  virtual void m0() {}
  virtual void m1() {}
  virtual void m2() {}
  virtual void m3() {}
  virtual void m4() {}
  virtual void m5() {}
  virtual void m6() {}
  virtual void m7() {}
  virtual void m8() {}
  virtual void m9() {}
  virtual void postInit(int32_t arg)
  {
    last_post_init_arg = arg;
    post_init_calls++;
  }
};
FakeUtils utils;

// Nine methods, then the utility-interface getter (slot 9).
class FakeClient
{
public:
  virtual void c0() {}
  virtual void c1() {}
  virtual void c2() {}
  virtual void c3() {}
  virtual void c4() {}
  virtual void c5() {}
  virtual void c6() {}
  virtual void c7() {}
  virtual void c8() {}
  virtual void *getUtils(int32_t pipe, const char *version)
  {
    utils_requests++;
    return pipe == 7 && strcmp(version, "SteamUtils010") == 0 ? &utils : nullptr;
  }
};
FakeClient client;
} // namespace

extern "C"
{
__attribute__((visibility("default"))) bool SteamAPI_Init()
{
  if (const char *delay = getenv("FAKE_STEAM_INIT_DELAY_MS"))
    std::this_thread::sleep_for(std::chrono::milliseconds(atoi(delay)));
  inits++;
  const char *fails = getenv("FAKE_STEAM_INIT_FAILS");
  return !(fails && *fails == '1');
}

__attribute__((visibility("default"))) void SteamAPI_Shutdown() { shutdowns++; }

#ifdef FAKE_STEAM_CLIENT_ONLY
__attribute__((visibility("default"))) void *SteamInternal_CreateInterface(const char *version)
{
  return strcmp(version, "SteamClient020") == 0 ? &client : nullptr;
}
__attribute__((visibility("default"))) int32_t SteamAPI_GetHSteamPipe() { return 7; }
#else
__attribute__((visibility("default"))) void *SteamUtils()
{
  utils_requests++;
  return &utils;
}
#endif

// 0 inits, 1 shutdowns, 2 post-init calls, 3 last post-init argument,
// 4 utility-interface requests; -1 resets them all.
__attribute__((visibility("default"))) int fake_steam_count(int which)
{
  std::atomic<int> *counts[] = {&inits, &shutdowns, &post_init_calls, &last_post_init_arg, &utils_requests};
  if (which < 0)
  {
    for (std::atomic<int> *c : counts)
      *c = 0;
    last_post_init_arg = -1;
    return 0;
  }
  return which < 5 ? counts[which]->load() : -1;
}
}
