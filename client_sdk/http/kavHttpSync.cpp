// The blocking forms of the HTTP manager and their two receivers.
#include <kav/kavHttpManager.h>

// Turns callback-driven requests into calls that return a bool. Each postSync or getSync form
// passes its output, an optional error slot and the arguments of one HttpReq constructor to
// run_blocking, which puts a receiver on the stack, runs the request and reads the receiver
// afterwards. The receiver's onData fills the caller's output and sets ok, onError clears ok, and
// onStart and onComplete reset and set done. run_blocking does not wait on done; it relies on the
// callbacks having been made by the time run() returns.
bool KavHttpSimpleCb::onStart(const std::string &)
{
  done.reset();
  return true;
}
void KavHttpSimpleCb::onData(const std::string &, const std::vector<uint8_t> &body)
{
  *out = body;
  // The last of onData and onError decides the outcome. An error after data turns ok back to false
  // but leaves the bytes in the caller's output, so output counts only when the call returned
  // true.
  ok = true;
}
// The code is kept next to ok so that run_blocking can copy it to the caller's error slot.
void KavHttpSimpleCb::onError(const std::string &, int32_t code)
{
  errorCode = code;
  ok = false;
}
void KavHttpSimpleCb::onComplete(const std::string &) { done.set(); }

bool KavHttpSimpleCbString::onStart(const std::string &)
{
  done.reset();
  return true;
}
void KavHttpSimpleCbString::onData(const std::string &, const std::vector<uint8_t> &body)
{
  // Bytes are copied one for one with no change of encoding, and zero bytes stay inside the
  // string.
  out->assign(body.begin(), body.end());
  ok = true;
}
// The code is dropped here, which is why the string forms offer no error argument.
void KavHttpSimpleCbString::onError(const std::string &, int32_t) { ok = false; }
void KavHttpSimpleCbString::onComplete(const std::string &) { done.set(); }

namespace
{
using Bytes = std::vector<uint8_t>;
using KavHttp::GET;
using KavHttp::HttpReq;
using KavHttp::POST;

// Picks the receiver from the output type at compile time. The general template has no body, so an
// output other than Bytes or std::string fails to compile.
template <typename Out> struct Receiver;
template <> struct Receiver<Bytes>
{
  using Type = KavHttpSimpleCb;
};
template <> struct Receiver<std::string>
{
  using Type = KavHttpSimpleCbString;
};

// Builds the receiver around `out` and the request from `args` (callback
// last), runs it here and hands back the outcome.
template <typename Out, typename... Args> bool run_blocking(Out &out, int32_t *error, Args &&...args)
{
  // Declared before the request so that it is destroyed after it; the request holds a pointer to
  // this object.
  typename Receiver<Out>::Type receiver(&out);
  // The number, types and order of args select the HttpReq constructor. For example url, files,
  // connect, total reaches the files form, which sets POST itself; one more integer selects the
  // form with a low-speed time.
  HttpReq req(std::forward<Args>(args)..., &receiver);
  req.run();
  // The slot is written on success too, with the value errorCode started with, since only onError
  // changes it.
  if (error)
  {
    // Decided at compile time, so the assignment is not compiled for strings, whose receiver
    // records no code.
    if constexpr (std::is_same_v<Out, Bytes>)
      *error = receiver.errorCode;
  }
  return receiver.ok;
}
} // namespace

bool KavHttpManager::postSync(const std::string &url, Bytes &out)
{
  return run_blocking(out, nullptr, url, POST, connectTimeout, totalTimeout);
}
bool KavHttpManager::postSync(const std::string &url, std::string &out)
{
  return run_blocking(out, nullptr, url, POST, connectTimeout, totalTimeout);
}
bool KavHttpManager::postSync(const std::string &url, const KavHttpParams &params, Bytes &out)
{
  return run_blocking(out, nullptr, url, params, POST, connectTimeout, totalTimeout);
}
// The error reference is handed on as a pointer, so one run_blocking serves the forms with and
// without it.
bool KavHttpManager::postSync(const std::string &url, const KavHttpParams &params, Bytes &out, int32_t &error)
{
  return run_blocking(out, &error, url, params, POST, connectTimeout, totalTimeout);
}
bool KavHttpManager::postSync(const std::string &url, const KavHttpParams &params, std::string &out)
{
  return run_blocking(out, nullptr, url, params, POST, connectTimeout, totalTimeout);
}
bool KavHttpManager::postSync(const std::string &url, const KavHttpFiles &files, Bytes &out)
{
  // No method is passed for files or a raw body, because those constructors fix it to POST.
  return run_blocking(out, nullptr, url, files, connectTimeout, totalTimeout);
}
bool KavHttpManager::postSync(const std::string &url, const KavHttpFiles &files, Bytes &out, int32_t &error)
{
  return run_blocking(out, &error, url, files, connectTimeout, totalTimeout);
}
bool KavHttpManager::postSync(const std::string &url, const KavHttpFiles &files, std::string &out)
{
  return run_blocking(out, nullptr, url, files, connectTimeout, totalTimeout);
}
bool KavHttpManager::postSync(const std::string &url, const Bytes &body, Bytes &out)
{
  return run_blocking(out, nullptr, url, body, connectTimeout, totalTimeout);
}
bool KavHttpManager::postSync(const std::string &url, const Bytes &body, std::string &out)
{
  return run_blocking(out, nullptr, url, body, connectTimeout, totalTimeout);
}
bool KavHttpManager::postSync(const std::string &url, const KavHttpParams &params, const KavHttpParams &headers,
                              Bytes &out)
{
  // Headers go before the method, as the HttpReq constructor expects; the files and body forms
  // have no method to place.
  return run_blocking(out, nullptr, url, params, headers, POST, connectTimeout, totalTimeout);
}
bool KavHttpManager::postSync(const std::string &url, const KavHttpParams &params, const KavHttpParams &headers,
                              std::string &out)
{
  return run_blocking(out, nullptr, url, params, headers, POST, connectTimeout, totalTimeout);
}
bool KavHttpManager::postSync(const std::string &url, const KavHttpFiles &files, const KavHttpParams &headers,
                              Bytes &out)
{
  return run_blocking(out, nullptr, url, files, headers, connectTimeout, totalTimeout);
}
bool KavHttpManager::postSync(const std::string &url, const KavHttpFiles &files, const KavHttpParams &headers,
                              std::string &out)
{
  return run_blocking(out, nullptr, url, files, headers, connectTimeout, totalTimeout);
}
bool KavHttpManager::postSync(const std::string &url, const Bytes &body, const KavHttpParams &headers, Bytes &out)
{
  return run_blocking(out, nullptr, url, body, headers, connectTimeout, totalTimeout);
}
bool KavHttpManager::postSync(const std::string &url, const Bytes &body, const KavHttpParams &headers,
                              std::string &out)
{
  return run_blocking(out, nullptr, url, body, headers, connectTimeout, totalTimeout);
}
bool KavHttpManager::postSync(const std::string &url, const KavHttpParams &params, int32_t connect, int32_t total,
                              Bytes &out)
{
  // Limits given by the caller pass through connectOr and totalOr first; the forms without such
  // arguments use the manager's fields directly.
  return run_blocking(out, nullptr, url, params, POST, connectOr(connect), totalOr(total));
}
bool KavHttpManager::postSync(const std::string &url, const KavHttpParams &params, int32_t connect, int32_t total,
                              Bytes &out, int32_t &error)
{
  return run_blocking(out, &error, url, params, POST, connectOr(connect), totalOr(total));
}
bool KavHttpManager::postSync(const std::string &url, const KavHttpFiles &files, int32_t connect, int32_t total,
                              int32_t lowSpeedTime, Bytes &out)
{
  // The parameter hides the manager's field of the same name. A 0 becomes a fixed 10 and 3 stays
  // 3, so the request never carries 0 from here and the manager's own low-speed time does not come
  // into play.
  return run_blocking(out, nullptr, url, files, connectOr(connect), totalOr(total), lowSpeedTime ? lowSpeedTime : 10);
}
bool KavHttpManager::getSync(const std::string &url, Bytes &out)
{
  return run_blocking(out, nullptr, url, GET, connectTimeout, totalTimeout);
}
bool KavHttpManager::getSync(const std::string &url, Bytes &out, int32_t &error)
{
  return run_blocking(out, &error, url, GET, connectTimeout, totalTimeout);
}
bool KavHttpManager::getSync(const std::string &url, std::string &out)
{
  return run_blocking(out, nullptr, url, GET, connectTimeout, totalTimeout);
}
bool KavHttpManager::getSync(const std::string &url, const KavHttpParams &params, Bytes &out)
{
  // GET has to be named, since the constructor taking params serves every method.
  return run_blocking(out, nullptr, url, params, GET, connectTimeout, totalTimeout);
}
bool KavHttpManager::getSync(const std::string &url, const KavHttpParams &params, Bytes &out, int32_t &error)
{
  return run_blocking(out, &error, url, params, GET, connectTimeout, totalTimeout);
}
bool KavHttpManager::getSync(const std::string &url, const KavHttpParams &params, std::string &out)
{
  return run_blocking(out, nullptr, url, params, GET, connectTimeout, totalTimeout);
}
bool KavHttpManager::getSync(const std::string &url, const KavHttpParams &params, int32_t connect, int32_t total,
                             Bytes &out, int32_t &error)
{
  return run_blocking(out, &error, url, params, GET, connectOr(connect), totalOr(total));
}
