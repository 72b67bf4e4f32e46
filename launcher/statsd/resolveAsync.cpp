// Host names resolved off the main thread, the result handed back as a delayed action.
// Shutdown waits for resolves still running within a bound (wait_async_resolves).
#include <launcher/resolveAsync.h>

#include <debug/tarsLog.h>
#include <memory/tarsMemBase.h>
#include <osApiWrappers/tarsDelayedAction.h>
#include <osApiWrappers/tarsThread.h>
#include <osApiWrappers/tarsTime.h>

#include <atomic>
#include <cstring>
#include <memory>

namespace sockets
{
namespace
{
#define RESOLVE_STR2(x) #x
#define RESOLVE_STR(x) RESOLVE_STR2(x)
constexpr const char *RESULT_ACTION_NAME = __FILE__ ":" RESOLVE_STR(__LINE__);

std::atomic<int> running_resolves{0};

char *copy_host(const char *host)
{
  if (!host || !*host)
    return nullptr;
  size_t n = strlen(host) + 1;
  char *copy = static_cast<char *>(string_allocator->alloc(n));
  memcpy(copy, host, n);
  return copy;
}

class BgThread final : public TaThread
{
public:
  BgThread(char *host_copy, uint16_t port_, ResolveCallback cb_) :
    TaThread(nullptr, 64 << 10, 0, ~uint64_t(0)), host(host_copy), port(port_), cb(cb_)
  {}
  ~BgThread() override
  {
    // Joins the thread when it is not done yet; the members stay until then.
    terminate(true, -1, nullptr);
    if (host)
      string_allocator->free(host);
  }

  void execute() override
  {
    const char *name = host ? host : "";
    logdbg("[network] async resolving address %s:%d", name, int(port));
    SocketAddr<OSAF_IPV4> addr{};
    if (os_socket_addr_from_string(OSAF_IPV4, name, &addr, int(sizeof(addr))) != 0 ||
        os_socket_addr_set_port(&addr, int(sizeof(addr)), port) != 0)
      os_socket_addr_set_family(&addr, int(sizeof(addr)), OSAF_UNSPEC);
    if (os_socket_addr_get_family(&addr, int(sizeof(addr))) == OSAF_IPV4)
    {
      char text[64];
      os_socket_addr_to_string(&addr, int(sizeof(addr)), text, int(sizeof(text)));
      logdbg("[network] %s:%d has been resolved: %s", name, int(port), text);
    }
    else
      logdbg("[network] %s:%d has been failed", name, int(port));

    // The action owns this job: on the main thread it joins and deletes it
    // first, so the thread is never left unjoined, then runs the callback.
    // An action deleted unperformed (queue torn down at exit) still frees it.
    std::unique_ptr<BgThread> self(this);
    ResolveCallback callback = cb;
    add_delayed_action(make_delayed_action([self = std::move(self), callback, addr]() mutable {
      self.reset();
      callback(addr);
    }),
      RESULT_ACTION_NAME);
    running_resolves.fetch_sub(1);
  }

private:
  char *host;
  uint16_t port;
  ResolveCallback cb;
};

// Starts a job that runs once on its own thread; null (job gone) when the
// thread could not start.
template <typename T, typename... A>
T *execute_in_new_thread(A &&...args)
{
  T *t = new T(static_cast<A &&>(args)...);
  running_resolves.fetch_add(1);
  if (t->start())
    return t;
  running_resolves.fetch_sub(1);
  delete t;
  return nullptr;
}
} // namespace

void resolve_socket_addr_async(const char *host, uint16_t port, const ResolveCallback &cb)
{
  if (!execute_in_new_thread<BgThread>(copy_host(host), port, cb))
    logerr("Failed to start thread <%s>", "");
}

bool wait_async_resolves(int timeout_ms)
{
  int t0 = get_time_msec();
  while (running_resolves.load() > 0)
  {
    if (get_time_msec() - t0 >= timeout_ms)
      return false;
    sleep_msec(1);
  }
  return true;
}
} // namespace sockets
