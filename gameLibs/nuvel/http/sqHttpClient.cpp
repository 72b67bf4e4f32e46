// The module "tarsk.http": httpRequest (results to a callback and/or an
// event), httpFetch (a Future), httpAbort, poll, and the owner's entry
// points for VM close and waiting.
#include "httpInternal.h"

#include <http/sqHttpClient.h>

#include <bindNuvelEx/sqglueModule.h>
#include <bindNuvelEx/sqglueTable.h>
#include <eventbus/sqEventBus.h>

#include <debug/tarsLog.h>
#include <osApiWrappers/tarsDelayedAction.h>
#include <osApiWrappers/tarsTime.h>

#include <nuvel/sqModules.h>
#include <nuvel/sqasync.h>
#include <nuvel/sqglueFunction.h>

#include <algorithm>
#include <memory>

namespace bindnuvel
{
namespace
{
// Bound on the wait in shutdown_tarsk_http. It is compared after a pass of the loop, so the real
// wait can run slightly past 5000 ms.
constexpr int FETCH_SHUTDOWN_WAIT_MS = 5000;
constexpr SQInteger FETCH_PUMP_LIMIT = 1024;
constexpr int WAIT_SLEEP_MS = 10;

// State of one httpRequest from the call to its result. The list `requests` owns it, the client's
// callback holds a raw pointer to it, and request_done destroys it.
struct RequestContext
{
  httprequests::RequestState *handle = nullptr;
  Sqglue::Function callback;
  Sqglue::Object context;
  std::string respEventId;
  ParamStrings strings;
  bool waitable = false;
};

// State of one httpFetch. The client's callback may run on another thread, so it just fills the
// plain C++ fields here; the Future is touched in resolve_http_fetch and in shutdown. holdsFuture
// says whether this context still owes sq_release on `future`.
struct FetchContext
{
  SQVM *vm = nullptr;
  HSQOBJECT future{};
  bool holdsFuture = false;
  httprequests::RequestStatus status = httprequests::REQUEST_FAILED;
  int httpCode = 0;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  httprequests::RequestState *handle = nullptr;
};

// The contexts are held through unique_ptr because callbacks keep their raw addresses, which must
// survive the vector growing or closing a gap.
std::vector<std::unique_ptr<RequestContext>> requests;
std::vector<std::unique_ptr<FetchContext>> fetches;
bool wait_for_waitable = false;

// Destroys the context along with its list entry, so the caller's pointer dangles afterwards. A
// pointer that is not in the list changes nothing.
template <class T>
void erase_context(std::vector<std::unique_ptr<T>> &list, const T *ctx)
{
  list.erase(std::remove_if(list.begin(), list.end(), [ctx](const std::unique_ptr<T> &p) { return p.get() == ctx; }),
    list.end());
}

bool any_waitable()
{
  return std::any_of(requests.begin(), requests.end(), [](const auto &r) { return r->waitable; });
}

// The script sees the handle's address as an integer, which httpAbort casts back to a pointer. A
// null handle becomes 0.
SQInteger push_handle(SQVM *vm, httprequests::RequestState *handle)
{
  sq_pushinteger(vm, SQInteger(reinterpret_cast<intptr_t>(handle)));
  return 1;
}

// Ends one httpRequest: callback first, then event, then the context is dropped. With
// REQUEST_SHUTDOWN nothing is delivered, yet the context still goes, so `requests` keeps no entry
// for a finished request.
void request_done(RequestContext *ctx, httprequests::RequestStatus status, int http_code,
                  tars::Span<const char> response, const httprequests::HeaderMap &headerMap)
{
  if (status != httprequests::REQUEST_SHUTDOWN)
  {
    const auto headers = header_views(headerMap);
    const std::string_view body(response.data(), response.size());
    // Null when the script gave no callback, and also after shutdown_tarsk_http released it, which
    // is how a request outliving its VM ends without a call into it.
    if (!ctx->callback.IsNull())
    {
      Sqglue::Table result(ctx->callback.GetVM());
      fill_result_table(result, status, http_code, headers, body, &ctx->context);
      if (!ctx->callback.Execute(result))
        logerr("Failed to call HTTP request callback");
    }
    if (!ctx->respEventId.empty())
      sqeventbus::send_event_generated(ctx->respEventId.c_str(), [&](sqeventbus::Value &value) {
        // A context value lives in its own VM; another VM's table gets null.
        const Sqglue::Object none;
        const bool sameVm = ctx->context.GetVM() == value.GetVM();
        fill_result_table(value, status, http_code, headers, body, sameVm ? &ctx->context : &none);
      });
  }
  // Must stay the last step, since ctx is destroyed here.
  erase_context(requests, ctx);
}

// All parameter checks come before async_request, so a raised error starts nothing and the
// unique_ptr frees the half-filled context.
SQInteger http_request(SQVM *vm)
{
  if (sq_gettype(vm, 2) != OT_TABLE)
    return sq_throwerror(vm, "First (and only) argument shall be table");
  const Sqglue::Object params = Sqglue::Object::FromStack(vm, 2);
  httprequests::AsyncRequestParams req;
  // request_done calls into the VM and edits `requests` without a lock, so it has to run on the
  // main thread.
  req.callbackOnMainThread = true;
  req.compress = true;
  auto ctx = std::make_unique<RequestContext>();
  if (!parse_http_request_params(vm, params, req, ctx->strings))
    return SQ_ERROR;
  const Sqglue::Object callback = params.RawGetSlot("callback");
  const SQObjectType ct = callback.GetType();
  if (ct != OT_NULL && ct != OT_CLOSURE && ct != OT_NATIVECLOSURE && ct != OT_CLASS && ct != OT_INSTANCE)
    return sq_throwerror(vm, "Provided callback is not of callable type");
  const Sqglue::Object eventId = params.RawGetSlot("respEventId");
  if (!eventId.IsNull() && eventId.GetType() != OT_STRING)
    return sq_throwerror(vm, "'respEventId' must be a string");

  if (!callback.IsNull())
  {
    // The function wrapper is built from a stack slot, so the callback is pushed for it and popped
    // again to leave the stack balanced.
    callback.Push();
    ctx->callback = Sqglue::Function(vm, -1);
    sq_poptop(vm);
  }
  if (!eventId.IsNull())
    ctx->respEventId = eventId.ToStringArg().View();
  // Another type is ignored without an error: waitable = 1 leaves the flag false.
  if (const Sqglue::Object w = params.RawGetSlot("waitable"); w.GetType() == OT_BOOL)
    ctx->waitable = held_truth(w);
  ctx->context = params.RawGetSlot("context");
  RequestContext *raw = ctx.get();
  req.callback = httprequests::make_http_callback(
    [raw](httprequests::RequestStatus status, int code, tars::Span<const char> body,
      const httprequests::HeaderMap &headers) { request_done(raw, status, code, body, headers); });
  // The context has to be in the list before the request starts, because the client may run
  // request_done inside async_request and erase_context must find it there. After that call `raw`
  // is valid only if a handle came back.
  requests.push_back(std::move(ctx));
  // Null while the client shuts down: the result was delivered (and the
  // context dropped) inside the call.
  httprequests::RequestState *handle = httprequests::async_request(req);
  if (handle)
    raw->handle = handle;
  // In waiting mode the call blocks until no waitable request is left, including ones started
  // earlier. Polling delivers results meanwhile, so a callback can run before the script has
  // received the id.
  while (wait_for_waitable && any_waitable())
  {
    httprequests::poll();
    sleep_msec(WAIT_SLEEP_MS);
  }
  return push_handle(vm, handle);
}

// Second half of a fetch, posted to the VM's async runtime by the client's callback. If shutdown
// has already given up the Future, it builds no table and just drops the context.
void resolve_http_fetch(void *arg)
{
  FetchContext *ctx = static_cast<FetchContext *>(arg);
  if (ctx->holdsFuture)
  {
    std::vector<std::pair<std::string_view, std::string_view>> headers(ctx->headers.begin(), ctx->headers.end());
    Sqglue::Table result(ctx->vm);
    // The null context argument leaves the "context" slot out of a fetch's result.
    fill_result_table(result, ctx->status, ctx->httpCode, headers, ctx->body, nullptr);
    sqasync::future_resolve(ctx->vm, ctx->future, result.GetObject());
    sq_release(ctx->vm, &ctx->future);
    ctx->holdsFuture = false;
  }
  erase_context(fetches, ctx);
}

SQInteger http_fetch(SQVM *vm)
{
  if (sq_gettype(vm, 2) != OT_TABLE)
    return sq_throwerror(vm, "httpFetch: first argument must be a table");
  const Sqglue::Object params = Sqglue::Object::FromStack(vm, 2);
  httprequests::AsyncRequestParams req;
  req.compress = true;
  ParamStrings strings;
  if (!parse_http_request_params(vm, params, req, strings))
    return SQ_ERROR;
  auto ctx = std::make_unique<FetchContext>();
  ctx->vm = vm;
  if (SQ_FAILED(sqasync::future_create(vm, &ctx->future)))
    return SQ_ERROR; // raised by the runtime; nothing was started
  ctx->holdsFuture = true;
  // The Future is pushed now and returned by the final `return 1`, which takes the top of the
  // stack, so the steps between must leave nothing on it.
  sq_pushobject(vm, ctx->future);
  FetchContext *raw = ctx.get();
  fetches.push_back(std::move(ctx));
  req.callback = httprequests::make_http_callback(
    [raw, owned = std::move(strings)](httprequests::RequestStatus status, int code, tars::Span<const char> body,
      const httprequests::HeaderMap &headers) {
      // The result is copied because resolve_http_fetch reads it later, after this call and its
      // body span are over.
      raw->status = status;
      raw->httpCode = code;
      raw->body.assign(body.data(), body.size());
      for (const httprequests::HeaderMap::Entry &e : headers)
        raw->headers.emplace_back(e.name, e.value);
      if (SQ_FAILED(sqasync::post_from_any_thread(raw->vm, &resolve_http_fetch, raw)))
        logerr("[httpFetch] the async runtime refused the result of a fetch");
      // The client may answer on a thread of its own: a main loop asleep
      // without a time-out pumps the result at once.
      wake_main_loop_for_work();
    });
  raw->handle = httprequests::async_request(req); // the context lives until its resolving step
  return 1;
}

SQInteger http_abort(SQVM *vm)
{
  SQInteger id = 0;
  sq_getinteger(vm, 2, &id);
  httprequests::abort_request(reinterpret_cast<httprequests::RequestState *>(intptr_t(id)));
  return 0;
}

void poll_requests() { httprequests::poll(); }

const SQDeclaredFunction kFunctions[] = {
  {http_request, "httpRequest(params: table): int", nullptr},
  {http_fetch, "httpFetch(params: table): instance", nullptr},
  {http_abort, "httpAbort(request_id: int): null", nullptr},
  {http_download, "httpDownload(params: table): int", nullptr},
};
} // namespace

void bind_tarsk_http(SqModules *modules)
{
  Sqglue::Table table(modules->getVM());
  add_declared_functions(table, "tarsk.http", kFunctions);
  table.BindFunc("poll", poll_requests)
    .SetValueInt64("HTTP_SUCCESS", httprequests::REQUEST_SUCCESS)
    .SetValueInt64("HTTP_FAILED", httprequests::REQUEST_FAILED)
    .SetValueInt64("HTTP_ABORTED", httprequests::REQUEST_ABORTED)
    .SetValueInt64("HTTP_SHUTDOWN", httprequests::REQUEST_SHUTDOWN);
  modules->addNativeModule("tarsk.http", table);
}

// Detaches the module from a VM about to close. Plain requests run on with callback and context
// released; fetches are aborted and waited for, since their resolving step needs the VM's runtime.
void shutdown_tarsk_http(SQVM *vm)
{
  for (const std::unique_ptr<RequestContext> &r : requests)
    if (r->callback.GetVM() == vm || r->context.GetVM() == vm)
    {
      r->callback.Release();
      r->context.Release();
    }
  bool fetching = false;
  for (const std::unique_ptr<FetchContext> &f : fetches)
    if (f->vm == vm)
    {
      fetching = true;
      // The Future is released while the VM still exists. Clearing holdsFuture then keeps
      // resolve_http_fetch from resolving or releasing it a second time.
      if (f->holdsFuture)
        sq_release(vm, &f->future);
      f->holdsFuture = false;
      httprequests::abort_request(f->handle);
    }
  const int start = get_time_msec();
  const auto pending = [vm] {
    return std::any_of(fetches.begin(), fetches.end(), [vm](const auto &f) { return f->vm == vm; });
  };
  while (fetching && pending())
  {
    // Polling lets the client finish aborted transfers, whose callbacks post resolve_http_fetch;
    // pumping runs that step, which erases the context and so ends pending().
    httprequests::poll();
    sqasync::pump(vm, FETCH_PUMP_LIMIT);
    if (!pending())
      break;
    if (get_time_msec() - start > FETCH_SHUTDOWN_WAIT_MS)
    {
      logerr("[httpFetch] vm shutdown timed out waiting for in-flight fetches; ctxs leak until process exit");
      break;
    }
    sleep_msec(1);
  }
  forget_allowed_http_hosts(vm);
}

void set_http_wait_for_waitable(bool on) { wait_for_waitable = on; }

// A timeout of zero or less waits without limit. Otherwise the time is checked before each poll,
// so the wait can overrun by about one pass.
void wait_for_waitable_http_requests(int timeout_ms)
{
  const int start = get_time_msec();
  while (!requests.empty() && any_waitable())
  {
    if (timeout_ms > 0 && get_time_msec() - start > timeout_ms)
      break;
    httprequests::poll();
    sleep_msec(WAIT_SLEEP_MS);
  }
}

// Counts the fetches of all VMs together, not those of one.
bool has_in_flight_http_fetches() { return !fetches.empty(); }
} // namespace bindnuvel
