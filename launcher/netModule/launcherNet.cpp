// "launcher.net": news page, JSON posts, statsd natives and the CA file
// set-up of https hosts.
#include <launcher/launcherNet.h>

#include <launcher/appPlatform.h>
#include <launcher/downloaderProject.h>
#include <launcher/kavdownloadArgs.h>
#include <launcher/kavloadStatsd.h>
#include <launcher/scriptCallbacks.h>
#include <launcher/scriptHost.h>

#include <bindNuvelEx/sqglueTable.h>
#include <debug/tarsLog.h>
#include <kav/kavHttpManager.h>
#include <kav/kavJson.h>
#include <kav/kavUrl.h>
#include <nuvel/sqModules.h>

#include <map>
#include <mutex>
#include <set>

namespace
{
bool stopping() { return scripthost::script_stop_event().isSet(); }

bool is_closure(const Sqglue::Object &o) { return o.GetType() == OT_CLOSURE; }

// Receivers free themselves in onComplete, which the HTTP layer always
// calls last (or the starter calls when the manager refused the request).

// The last word of a request: every script call it makes is queued before
// this line.
void log_request_end(const std::string &url) { logdbg("Request of %s ended", kav_http_shown_url(url).c_str()); }

// Hands the answer of a status-200 reply to one script function, and the
// reason of a failure (a text) to another one when the script gave it.
class HttpCallCb : public IHttpCallback
{
public:
  // A callback without a VM leaves its record empty, which post() reports instead of calling. The
  // error function is taken when it is a closure, so null or a left-out argument means that
  // failures are just logged.
  explicit HttpCallCb(const Sqglue::Object &fn, const Sqglue::Object &on_error = Sqglue::Object())
  {
    if (fn.GetVM())
      record.assign(fn.GetVM(), fn.GetObject());
    if (is_closure(on_error))
      errorRecord.assign(on_error.GetVM(), on_error.GetObject());
  }
  virtual ~HttpCallCb() = default;
  bool onStart(const std::string &) override { return !stopping(); }
  void onData(const std::string &, const std::vector<uint8_t> &body) override
  {
    // The stop is asked again here, as it may have come after onStart let the request begin; from
    // then on no new script call is queued.
    if (!stopping())
      post(std::string(body.begin(), body.end()));
  }
  void onError(const std::string &url, int32_t code) override
  {
    logdbg("Request %s failed: %s (%d)", kav_http_shown_url(url).c_str(), kav_http_error_text(code), int(code));
    // A stopped request is the application's own doing (it is ending).
    if (code != KAV_HTTP_ERR_ABORTED && !stopping() && !errorRecord.empty())
      post_script_cb(new ScriptCbOwnerString(std::move(errorRecord), kav_http_error_text(code)));
  }
  void onComplete(const std::string &url) override
  {
    log_request_end(url);
    // The receiver must come from new, and neither an override nor a caller may touch it after
    // this line.
    delete this;
  }
  void onProgress(const std::string &, int32_t) override {}

protected:
  void post(std::string text)
  {
    if (record.empty())
    {
      logdbg("Trying to call NULL script callback!");
      return;
    }
    // The function reference moves into the queued call, so the call no longer depends on this
    // receiver, which is deleted in onComplete.
    post_script_cb(new ScriptCbOwnerString(std::move(record), std::move(text)));
  }

private:
  ScriptFuncRef record;
  ScriptFuncRef errorRecord;
};

class NewsDownloadCb final : public HttpCallCb
{
public:
  using HttpCallCb::HttpCallCb;
  void onData(const std::string &, const std::vector<uint8_t> &body) override
  {
    if (stopping())
      return;
    // A view into body, without a copy. What news_text_of returns points into the same bytes, so
    // the text is copied into a string before it goes to the queue, which outlives this call.
    const std::string_view page(reinterpret_cast<const char *>(body.data()), body.size());
    post(std::string(news_text_of(page)));
  }
};

class HttpCallWaitableCb final : public HttpCallCb
{
public:
  HttpCallWaitableCb(const Sqglue::Object &fn, const Sqglue::Object &on_error, KavEvent *e)
    : HttpCallCb(fn, on_error), event(e)
  {}
  void onComplete(const std::string &url) override
  {
    // Set before the base's onComplete, since that one deletes this object and the event member
    // with it. Answer or error calls were queued earlier, so whoever wakes on the event finds them
    // in the queue.
    event->set();
    HttpCallCb::onComplete(url);
  }

private:
  // Borrowed from scripthost's waitable events and not freed here; it must live until onComplete
  // has run.
  KavEvent *event;
};

// No script function to tell.
class HttpEasyCb : public IHttpCallback
{
public:
  virtual ~HttpEasyCb() = default;
  bool onStart(const std::string &) override { return !stopping(); }
  void onData(const std::string &, const std::vector<uint8_t> &) override {}
  void onError(const std::string &, int32_t) override {}
  void onComplete(const std::string &url) override
  {
    log_request_end(url);
    delete this;
  }
  void onProgress(const std::string &, int32_t) override {}
};

class HttpEasyWaitableCb final : public HttpEasyCb
{
public:
  explicit HttpEasyWaitableCb(KavEvent *e) : event(e) {}
  void onComplete(const std::string &url) override
  {
    // As in HttpCallWaitableCb, the event comes first because the base call frees this object.
    event->set();
    HttpEasyCb::onComplete(url);
  }

private:
  KavEvent *event;
};

// Starts the request; a refused one never calls its receiver, so the
// receiver is ended here as the HTTP layer would have ended it.
bool start_request(KavHttp::HttpReqAsync *req, IHttpCallback *cb, const std::string &url)
{
  // A null request counts as refused too. On both ways out the receiver may already have deleted
  // itself, so callers must not use cb after this function.
  if (req && KavHttpManager::instance()->start(req))
    return true;
  cb->onComplete(url);
  return false;
}

// Takes the script's arguments and does nothing with them: the callback is not called.
void ping_host_async(const char *, const Sqglue::Object &) {}

void get_game_news(const char *url, const Sqglue::Object &callback)
{
  if (!url || callback.IsNull())
    return;
  // Has to come before the request is started, so that an https host has its CA file by the time
  // of the connection.
  ensure_host_ca_bundle(url);
  auto *cb = new NewsDownloadCb(callback);
  start_request(KavHttpManager::instance()->createGet(url, cb), cb, url);
}

bool post_json(const char *url, const Sqglue::Object &data, const Sqglue::Object &callback,
  const Sqglue::Object &on_error)
{
  // A null url turns into the empty one, which http_post_json answers with false before it makes a
  // receiver.
  return http_post_json(url ? url : "", data, callback, false, on_error);
}

bool post_json_sync(const char *url, const Sqglue::Object &data, const Sqglue::Object &callback,
  const Sqglue::Object &on_error)
{
  // Differs from post_json in the waitable flag alone: the request gets an event registered with
  // scripthost, but nothing on this path waits for it.
  return http_post_json(url ? url : "", data, callback, true, on_error);
}

void statsd_count(const char *name) { kavload_statsd().counter(name, 1, nullptr, 0); }
void statsd_time(const char *name, float ms) { kavload_statsd().timing(name, nullptr, 0, ms); }

// Arguments are read as "launcher.kavdownload" reads them.
void bind_natives(Sqglue::Table &t)
{
  using kavdownload::add_native;
  // The number counts the script's implicit "this" as well: two parameters make 3 here, and the
  // four of httpPostJson make 5, the last of which may be left out.
  add_native<3>(t, "pingHostAsync", ping_host_async);
  add_native<3>(t, "getGameNews", get_game_news);
  kavdownload::add_native_last_optional<5>(t, "httpPostJson", post_json);
  kavdownload::add_native_last_optional<5>(t, "httpPostJsonSync", post_json_sync);
  add_native<2>(t, "statsdCount", statsd_count);
  add_native<3>(t, "statsdTime", statsd_time);
}
} // namespace

void ensure_host_ca_bundle(const std::string &url)
{
  // Hosts that already have the file; the process's whole life. Locked:
  // the window's data loader asks too.
  static std::mutex lock;
  static std::set<std::string> ca_bundle_hosts;
  if (kav_url_scheme(url) != "https")
    return;
  const std::string host = kav_url_host(url);
  // Held until the end of the function, so a second thread asking for the same host returns after
  // the CA file has been set, not while that is still under way.
  std::lock_guard<std::mutex> g(lock);
  // insert() tells in one step whether the host is new. It is remembered before the file is set,
  // so a host gets one set-up per process.
  if (host.empty() || !ca_bundle_hosts.insert(host).second)
    return;
  const char *hosts[] = {host.c_str()};
  set_hosts_ca_bundle(hosts, 1, mac_get_ca_bundle_path().c_str());
}

std::string_view news_text_of(std::string_view page)
{
  constexpr std::string_view open = "<body>", close = "</body>";
  // The two tags take 6 + 7 = 13 bytes, so a shorter page cannot hold both. Here and below, a page
  // without the exact pair comes back whole; "<body class=x>" does not match, for one.
  if (page.size() < open.size() + close.size())
    return page;
  const size_t start = page.find(open);
  if (start == std::string_view::npos)
    return page;
  const size_t from = start + open.size();
  const size_t end = page.find(close, from);
  if (end == std::string_view::npos)
    return page;
  // The result is a view into page and lives no longer than it. For "<body>Hi</body>" start is 0,
  // from is 6 and end is 8, which leaves the two bytes "Hi".
  return page.substr(from, end - from);
}

// Writes one flat dictionary of texts and appends it to body. Entries whose key is no string, or
// whose value ToStringArg gives no string for, are left out without a message.
void append_table_json(const Sqglue::Object &value, std::string &body)
{
  // Sorted as the value tree keeps its dictionaries (unsigned bytes).
  std::map<std::string, std::string> members;
  Sqglue::Object::Iterator it;
  while (value.Next(it))
  {
    if (it.key.GetType() != OT_STRING)
      continue;
    Sqglue::StringArg text = it.value.ToStringArg();
    if (!text.IsString())
      continue;
    members[std::string(it.key.ToStringArg().View())] = std::string(text.View());
  }
  KavParserVal dict;
  if (!members.empty())
  {
    KavParserVal::DictEntries entries;
    entries.reserve(members.size());
    for (auto &[k, v] : members)
    {
      KavParserVal s;
      s = v;
      entries.emplace_back(k, std::move(s));
    }
    dict = entries;
  }
  // An empty dictionary is no value the writer takes: it logs and nothing
  // is appended.
  std::string out;
  // Written to a string of its own first, so that whatever a failed write leaves in out never gets
  // into body.
  if (KavJsoner::writeJson(out, dict))
    body += out;
}

// Expects an empty body, as the table case appends to it. A string is sent as the script wrote it,
// without a check that it is JSON. False means an unsupported type, and then body is untouched.
bool json_post_body(const Sqglue::Object &data, std::string &body)
{
  switch (data.GetType())
  {
  case OT_STRING:
    body = std::string(data.ToStringArg().View());
    return true;
  case OT_TABLE:
    append_table_json(data, body);
    return true;
  case OT_ARRAY: {
    body.assign(1, '[');
    Sqglue::Object::Iterator it;
    while (data.Next(it))
    {
      // At size 1 there is just the bracket, so no comma leads the list; an empty array gives
      // "[]".
      if (body.size() > 1)
        body += ",";
      append_table_json(it.value, body);
    }
    body += "]";
    return true;
  }
  default:
    logdbg("Unsupported JSON object type %d", int(data.GetType()));
    return false;
  }
}

bool http_post_json(const std::string &url, const Sqglue::Object &data, const Sqglue::Object &callback,
  bool waitable, const Sqglue::Object &on_error)
{
  if (url.empty())
    return false;
  std::string text;
  // The url and the body are checked before an event or receiver exists. An event registered for a
  // request that is then dropped here would never be set.
  if (!json_post_body(data, text))
    return false;
  const KavHttpParams headers{{"Content-Type", "application/json"}};
  IHttpCallback *cb;
  if (waitable)
  {
    logdbg("Created waitable event #%u for %s", unsigned(scripthost::waitable_event_count()), "JSON sender");
    KavEvent *event = scripthost::add_waitable_event();
    // One closure of the two is enough for the receiver that talks to the script; with neither,
    // the easy one just ends the request. The cast gives both branches of the conditional one
    // pointer type.
    cb = is_closure(callback) || is_closure(on_error)
           ? static_cast<IHttpCallback *>(new HttpCallWaitableCb(callback, on_error, event))
           : new HttpEasyWaitableCb(event);
  }
  else
    cb = is_closure(callback) || is_closure(on_error)
           ? static_cast<IHttpCallback *>(new HttpCallCb(callback, on_error))
           : new HttpEasyCb();
  const std::vector<uint8_t> bytes(text.begin(), text.end());
  // True means that the request was started, not that it succeeded; the outcome arrives through
  // the callbacks. A refused waitable request still sets its event, because start_request calls
  // onComplete.
  return start_request(KavHttpManager::instance()->createPost(url, bytes, headers, cb), cb, url);
}

void register_launcher_net(SqModules *modules)
{
  SQVM *vm = modules->getVM();
  Sqglue::Table exports(vm);
  bind_natives(exports);
  modules->addNativeModule("launcher.net", exports);

  // The same natives as globals.
  Sqglue::Table globals(vm);
  bind_natives(globals);
  // The stack height is kept so that the root table pushed next can be dropped at the end,
  // whatever the caller had on the stack.
  const SQInteger top = sq_gettop(vm);
  sq_pushroottable(vm);
  Sqglue::Object::Iterator it;
  while (globals.Next(it))
  {
    it.key.Push();
    it.value.Push();
    // With key and value pushed, the root table sits at -3. sq_newslot pops both, so the index
    // holds for the next pair too.
    sq_newslot(vm, -3, SQBool(0));
  }
  sq_settop(vm, top);
}
