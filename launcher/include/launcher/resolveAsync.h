#pragma once
// Name resolution off the caller's thread: a one-shot thread resolves the
// host into an IPv4 address and hands the answer to the main thread as a
// delayed action, which runs the callback there (perform_delayed_actions).
#include <osApiWrappers/tarsSockets.h>

#include <cstdint>

namespace sockets
{
// Gets the address with the port set, or with family 0 when the name could
// not be resolved.
using ResolveCallback = void (*)(SocketAddr<OSAF_IPV4> &addr);

// A null or empty host fails (family 0). The callback runs exactly once on
// the main thread when the thread started, never when it could not start
// (logged). The answer still arrives when the caller lost interest, so the
// callback checks its own state first.
void resolve_socket_addr_async(const char *host, uint16_t port, const ResolveCallback &cb);

// Waits up to `timeout_ms` until no resolve thread runs any more; true when
// none does. Their answers may still wait in the delayed-action queue.
bool wait_async_resolves(int timeout_ms);
} // namespace sockets
