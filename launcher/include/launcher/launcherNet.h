#pragma once
// "launcher.net": the news page, JSON posts to web services (values sent
// as strings) and statsd metrics for the UI scripts, plus the CA file set-up
// of https hosts that the window's data loader shares.
//
// Requests run on the SDK's HTTP manager, each on its own thread; answers
// reach script functions only through the script-callback queue, and
// nothing is posted once the script host's stop event is set.
#include <nuvel/sqglueObject.h>

#include <string>
#include <string_view>

class SqModules;

// Gives the bundle's CA file to the host of an "https" URL (exactly that
// scheme), once per host for the process. Main thread.
void ensure_host_ca_bundle(const std::string &url);

// The news text of a page: what stands between the first "<body>" and the
// first "</body>" after it; the whole page when either is missing or the
// page is shorter than both tags.
std::string_view news_text_of(std::string_view page);

// The request body of a JSON post: a string as it is, a table as one JSON
// object of strings, an array as a JSON array of such objects. False for
// any other kind ("Unsupported JSON object type %d" logged).
bool json_post_body(const Sqglue::Object &data, std::string &body);
// The JSON object of a value's slots (string keys), each value as its
// tostring text, appended to `body`; nothing when it has no such slot.
void append_table_json(const Sqglue::Object &value, std::string &body);

// Posts `body`-of-`data` to `url` ("Content-Type: application/json"); a
// closure callback gets the answer body of a status-200 answer, a closure
// `on_error` the reason of any other end as a text (a refused connection,
// an error status, a time-out; not after the script host's stop).
// `waitable` adds an event to the script host's waitable events that the
// request sets when it ends. False for an empty url or unsupported data.
bool http_post_json(const std::string &url, const Sqglue::Object &data, const Sqglue::Object &callback,
  bool waitable, const Sqglue::Object &on_error = Sqglue::Object());

// Binds the six natives into a new module table "launcher.net" and into
// the root table.
void register_launcher_net(SqModules *modules);
