#pragma once
// What the files of "tarsk.http" share: the request record read from a
// script's parameter table, the URL check, and result tables.
#include <asyncHTTPClient/asyncHttp.h>

#include <nuvel/nuvel.h>
#include <bindNuvelEx/sqglueTable.h>
#include <nuvel/sqglueObject.h>

#include <deque>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace bindnuvel
{
// Texts the client's parameters point into. A deque never moves its
// elements, so the pointers stay valid while it grows and when it is moved.
using ParamStrings = std::deque<std::string>;

// Responses kept in memory end as failed past this size.
constexpr uint64_t MAX_HTTP_RESPONSE_SIZE = uint64_t(256) << 20;

// A held value read as an integer (0 when it is none) or by its truth.
SQInteger held_integer(const Sqglue::Object &value);
bool held_truth(const Sqglue::Object &value);

// 0 when the VM may request the URL; else the raised error (-1).
SQInteger check_http_url(SQVM *vm, const char *url);
void forget_allowed_http_hosts(SQVM *vm);
// The hosts a VM's redirects may reach (empty: no allow-list).
std::vector<std::string> allowed_redirect_hosts(SQVM *vm);

// Reads the request keys of the params table into the record; false after
// raising the script error (nothing started).
bool parse_http_request_params(SQVM *vm, const Sqglue::Object &params, httprequests::AsyncRequestParams &req,
                               ParamStrings &strings);

// The status-constant-compatible code as a script integer.
inline SQInteger status_code(httprequests::RequestStatus status) { return SQInteger(status); }

// Fills a table of the target VM: status, http_code, context (when given;
// fetch results have none),
// headers (when any) and body (a blob, when not empty); the holder then
// holds the table through an immutable handle.
void fill_result_table(Sqglue::Table &result, httprequests::RequestStatus status, int http_code,
                       const std::vector<std::pair<std::string_view, std::string_view>> &headers,
                       std::string_view body, const Sqglue::Object *context);

std::vector<std::pair<std::string_view, std::string_view>> header_views(const httprequests::HeaderMap &headers);

// The native of httpDownload.
SQInteger http_download(SQVM *vm);
} // namespace bindnuvel
