#pragma once
// The script module "tarsk.http": HTTP requests of scripts through the
// asynchronous client (httprequests), their results handed to a callback,
// an event-bus event or a Future, and downloads streamed into files.
#include <string>
#include <vector>

class SqModules;
struct SQVM;

namespace bindnuvel
{
// Builds the module table and registers it as "tarsk.http".
void bind_tarsk_http(SqModules *modules);
// At VM close: callbacks into the VM are dropped (the requests go on),
// fetches aborted and waited for up to 5000 ms, the allow-list removed.
void shutdown_tarsk_http(SQVM *vm);
// Restricts the VM's requests (and their redirects) to these hosts,
// compared in lower case.
void set_allowed_http_hosts(SQVM *vm, const std::vector<std::string> &hosts);
void set_http_wait_for_waitable(bool on);
// Polls until no "waitable" request is left, or the timeout (0: none) passed.
void wait_for_waitable_http_requests(int timeout_ms);
bool has_in_flight_http_fetches();
} // namespace bindnuvel
