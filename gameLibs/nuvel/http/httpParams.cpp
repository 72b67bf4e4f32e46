// Reading a request from a script's parameter table, the per-VM host
// allow-list, and result tables.
#include "httpInternal.h"

#include <bindNuvelEx/sqglueBlob.h>
#include <bindNuvelEx/sqglueTable.h>
#include <json/nuvelJson.h>

#include <nuvel/sqstdBlob.h>
#include <nuvel/sqstdErrors.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <strings.h>

namespace bindnuvel
{
namespace
{
// Turns a script's parameter table into a request record, and a response into a script table.
// parse_http_request_params checks the URL against the VM's host list, then copies each text into
// strings before req points at it, so strings must live as long as req is used. The host lists sit
// in this one map, keyed by VM: a VM without an entry is unrestricted, while one with an empty
// entry may reach no host. Failures are raised as script errors on the VM, and a failed parse can
// leave req and strings partly filled.
std::map<SQVM *, std::set<std::string>> allow_lists;

// Used when timeout_ms is missing or not an integer.
constexpr int32_t DEFAULT_TIMEOUT_MS = 10000;
constexpr int32_t MAX_TIMEOUT_MS = 20000;

bool is_absent(const Sqglue::Object &o) { return o.IsNull(); }

// A blob is an instance too, so callers that accept blobs must test for one before asking this.
bool is_container(SQObjectType t) { return t == OT_TABLE || t == OT_CLASS || t == OT_INSTANCE; }

// A CR, LF or NUL would end the header line and start another one.
bool header_text_ok(std::string_view text) { return text.find_first_of(std::string_view("\r\n\0", 3)) == text.npos; }

// key=value pairs joined by '&', as the slots iterate; values are sent as
// they stand.
bool build_form(SQVM *vm, const Sqglue::Object &data, std::string &out)
{
  Sqglue::Object::Iterator it;
  while (data.Next(it))
  {
    const Sqglue::StringArg key = it.key.ToStringArg();
    if (!key.IsString())
      return sq_throwerror(vm, "Failed to convert data object key to string"), false;
    const Sqglue::StringArg value = it.value.ToStringArg();
    if (!value.IsString())
      return sq_throwerror(vm, "Failed to convert data object value to string"), false;
    // The separator depends on out being non-empty, so out must come in empty. Slots a=1 and b=2
    // give "a=1&b=2", or the reverse if they iterate that way.
    if (!out.empty())
      out += '&';
    out.append(key.View()).append("=").append(value.View());
  }
  return true;
}
} // namespace

SQInteger held_integer(const Sqglue::Object &value)
{
  // Stays 0 when the value cannot be read as an integer, since the result of sq_getinteger is not
  // checked.
  SQInteger out = 0;
  value.Push();
  sq_getinteger(value.GetVM(), -1, &out);
  sq_poptop(value.GetVM());
  return out;
}

bool held_truth(const Sqglue::Object &value)
{
  SQUnsignedInteger out = 0;
  // Pushed on the value's own VM and popped again, so the caller's stack is left as it was.
  value.Push();
  sq_tobool(value.GetVM(), -1, &out);
  sq_poptop(value.GetVM());
  return out != 0;
}

// Replaces the VM's earlier list. An empty hosts still leaves an entry, which forbids every host;
// only forget_allowed_http_hosts lifts the restriction.
void set_allowed_http_hosts(SQVM *vm, const std::vector<std::string> &hosts)
{
  std::set<std::string> &set = allow_lists[vm];
  set.clear();
  for (std::string host : hosts)
  {
    // Lookups compare exactly, so names are stored in lower case: "Example.COM" becomes
    // "example.com". Only ASCII letters change, whatever the locale.
    std::transform(host.begin(), host.end(), host.begin(),
      [](char c) { return c >= 'A' && c <= 'Z' ? char(c + ('a' - 'A')) : c; });
    set.insert(std::move(host));
  }
}

// The key is a bare pointer: an entry left behind would apply to a later VM created at the same
// address.
void forget_allowed_http_hosts(SQVM *vm) { allow_lists.erase(vm); }

std::vector<std::string> allowed_redirect_hosts(SQVM *vm)
{
  const auto it = allow_lists.find(vm);
  if (it == allow_lists.end())
    return {};
  // A copy, so the request keeps its hosts even if the VM's list is changed or forgotten
  // meanwhile.
  std::vector<std::string> hosts(it->second.begin(), it->second.end());
  // An allow-list that names nothing still refuses every redirect.
  if (hosts.empty())
    hosts.emplace_back();
  return hosts;
}

SQInteger check_http_url(SQVM *vm, const char *url)
{
  const auto it = allow_lists.find(vm);
  // Without a list nothing is checked here, not even the scheme.
  if (it == allow_lists.end())
    return 0;
  size_t rest = 0;
  if (strncasecmp(url, "http:", 5) == 0)
    rest = 5;
  else if (strncasecmp(url, "https:", 6) == 0)
    rest = 6;
  else
    return sq_throwerror(vm, "Unknown scheme (only http and https are supported)");
  if (strncmp(url + rest, "//", 2) != 0)
    return sq_throwerror(vm, "Host name / address required");
  // The host as libcurl will connect to it, so user info or odd ports
  // cannot pass another host off as an allowed one.
  std::string host;
  if (!httprequests::url_host(url, host))
    return sq_throwerror(vm, "Host name / address required");
  // An exact match on the whole name: a subdomain of a listed host needs its own entry.
  if (!it->second.count(host))
    return sqstd_throwerrorf(vm, "Request to host '%s' is forbidden", host.c_str());
  return 0;
}

bool parse_http_request_params(SQVM *vm, const Sqglue::Object &params, httprequests::AsyncRequestParams &req,
                               ParamStrings &strings)
{
  const Sqglue::Object url = params.RawGetSlot("url");
  const Sqglue::StringArg urlText = url.IsNull() ? Sqglue::StringArg() : url.ToStringArg();
  if (urlText.View().empty())
    return sq_throwerror(vm, "No url provided"), false;
  // Copied so that req.url does not depend on the script's string staying alive.
  strings.emplace_back(urlText.View());
  req.url = strings.back().c_str();
  if (SQ_FAILED(check_http_url(vm, req.url)))
    return false;
  req.allowedRedirectHosts = allowed_redirect_hosts(vm);

  const Sqglue::Object method = params.RawGetSlot("method");
  // A missing method, or one that is not a string, means POST. Names are case-sensitive, so "get"
  // is refused.
  if (method.GetType() == OT_STRING)
  {
    const std::string_view m = method.ToStringArg().View();
    if (m == "POST")
      req.method = httprequests::HTTP_POST;
    else if (m == "GET")
      req.method = httprequests::HTTP_GET;
    else if (m == "HEAD")
      req.method = httprequests::HTTP_HEAD;
    else
      return sq_throwerror(vm, "Only GET, POST and HEAD methods are supported"), false;
  }
  else
    req.method = httprequests::HTTP_POST;

  if (const Sqglue::Object ua = params.RawGetSlot("userAgent"); ua.GetType() == OT_STRING)
  {
    strings.emplace_back(ua.ToStringArg().View());
    req.userAgent = strings.back().c_str();
  }
  req.reqTimeoutMs = DEFAULT_TIMEOUT_MS;
  if (const Sqglue::Object t = params.RawGetSlot("timeout_ms"); t.GetType() == OT_INTEGER)
  {
    const SQInteger ms = held_integer(t);
    // -5 gives 0, 5000 stays 5000 and 60000 becomes 20000. The cap is applied before the cast, so
    // a large script integer cannot wrap.
    req.reqTimeoutMs = ms <= 0 ? 0 : int32_t(std::min<SQInteger>(ms, MAX_TIMEOUT_MS));
  }
  req.needResponseHeaders = true;
  // A null slot keeps the default of true; other values count by their truth.
  if (const Sqglue::Object nh = params.RawGetSlot("needResponseHeaders"); !is_absent(nh))
    req.needResponseHeaders = held_truth(nh);

  const Sqglue::Object data = params.RawGetSlot("data");
  const Sqglue::Object json = params.RawGetSlot("json");
  // A slot holding null counts as absent, so data = null beside a json value is accepted.
  if (!is_absent(data) && !is_absent(json))
    return sq_throwerror(vm, "Only one of 'data' and 'json' arguments can be provided"), false;
  const Sqglue::Object headers = params.GetSlot("headers");

  bool binary = false;
  std::string body;
  if (!is_absent(data))
  {
    Sqglue::BlobView blob;
    if (data.GetType() == OT_STRING)
      body = data.ToStringArg().View();
    else if (data.GetType() == OT_INSTANCE && Sqglue::GetBlobView(data.GetObject(), blob))
    {
      // Copied by size, so zero bytes inside the blob are kept.
      body.assign(reinterpret_cast<const char *>(blob.data), size_t(blob.size));
      binary = true;
    }
    else if (is_container(data.GetType()))
    {
      if (!build_form(vm, data, body))
        return false;
    }
    else
      return sqstd_throwerrorf(vm,
               "Unsupported 'data' type %s (%#X), only string, table, class and instance are supported",
               sq_gettypename(data.GetType()), unsigned(data.GetType())),
             false;
  }
  else if (!is_absent(json))
  {
    // A string is taken as finished JSON text and sent unchanged; only containers are serialized.
    if (json.GetType() == OT_STRING)
      body = json.ToStringArg().View();
    else if (is_container(json.GetType()))
      body = nuvel_to_json_string(json, false);
    else
      return sqstd_throwerrorf(vm,
               "Unsupported 'json' type %s (%#X), only string, table, class and instance are supported",
               sq_gettypename(json.GetType()), unsigned(json.GetType())),
             false;
  }

  bool namedContentType = false;
  // A headers value that is not a table is ignored without an error.
  if (headers.GetType() == OT_TABLE)
  {
    Sqglue::Object::Iterator it;
    while (headers.Next(it))
    {
      if (it.key.GetType() != OT_STRING)
        return sq_throwerror(vm, "Header name is not a string"), false;
      const Sqglue::StringArg name = it.key.ToStringArg();
      const Sqglue::StringArg value = it.value.ToStringArg();
      if (!header_text_ok(name.View()) || !header_text_ok(value.View()))
        return sq_throwerror(vm, "Invalid character in header"), false;
      strings.emplace_back(name.View());
      const char *n = strings.back().c_str();
      strings.emplace_back(value.View());
      req.headers.emplace_back(n, strings.back().c_str());
      // Header names ignore case, so a script's "content-type" also keeps the default below from
      // being added as a second header.
      namedContentType = namedContentType || strcasecmp(n, "Content-Type") == 0;
    }
  }
  // Applies to json given as a string too. Plain string and form data get no Content-Type here.
  if (!namedContentType && !is_absent(json))
    req.headers.emplace_back("Content-Type", "application/json");
  else if (!namedContentType && binary)
    req.headers.emplace_back("Content-Type", "application/octet-stream");

  // Moved into strings before the pointer is taken, because moving a short string changes where
  // its bytes are. The size goes along, so the body may contain zero bytes.
  strings.emplace_back(std::move(body));
  req.data = strings.back().data();
  req.dataSize = strings.back().size();
  req.maxResponseSize = MAX_HTTP_RESPONSE_SIZE;
  return true;
}

// The pairs are views into the map's entries and must not outlive headers.
std::vector<std::pair<std::string_view, std::string_view>> header_views(const httprequests::HeaderMap &headers)
{
  std::vector<std::pair<std::string_view, std::string_view>> out;
  for (const httprequests::HeaderMap::Entry &e : headers)
    out.emplace_back(e.name, e.value);
  return out;
}

void fill_result_table(Sqglue::Table &result, httprequests::RequestStatus status, int http_code,
                       const std::vector<std::pair<std::string_view, std::string_view>> &headers,
                       std::string_view body, const Sqglue::Object *context)
{
  SQVM *vm = result.GetVM();
  result.SetValueInt64("status", status_code(status)).SetValueInt64("http_code", http_code);
  if (context)
    result.SetValueObject("context", *context);
  // Without headers the slot is not set at all, so a receiver finds no empty table there. The same
  // goes for an empty body.
  if (!headers.empty())
  {
    Sqglue::Table h(vm);
    for (const auto &[name, value] : headers)
    {
      const std::string n(name); // slot names are terminated texts
      h.SetValueString(n.c_str(), value.data(), SQInteger(value.size()));
    }
    result.SetValueObject("headers", h);
  }
  if (!body.empty())
  {
    // The new blob is left on the stack. Restoring the top removes it once the table holds it, and
    // is harmless when no blob could be made, in which case body stays unset.
    const SQInteger top = sq_gettop(vm);
    if (void *bytes = sqstd_createblob(vm, SQInteger(body.size())))
    {
      memcpy(bytes, body.data(), body.size());
      result.SetValueObject("body", Sqglue::Object::FromStack(vm, -1));
    }
    sq_settop(vm, top);
  }
  // Every receiver shares the one table: none may change what others see.
  HSQOBJECT frozen = result.GetObject();
  // The flag is set on this copy of the handle, and only after the last slot is written, since an
  // immutable handle refuses writes.
  frozen.flags |= SQOBJ_FLAG_IMMUTABLE;
  // Assigns just the Object part of result, so the caller's Table now holds the flagged handle.
  static_cast<Sqglue::Object &>(result) = Sqglue::Object(vm, frozen);
}
} // namespace bindnuvel
