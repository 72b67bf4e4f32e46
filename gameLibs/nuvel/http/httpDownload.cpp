// httpDownload: one URL streamed into one file, with progress and done
// events. The body goes to "<filepath>.part" beside the target, which
// replaces the target (flushed, synced, renamed) only when the transfer
// succeeded with a 2xx code; otherwise the part file is removed and an
// existing target stays as it was. The target is a script's name: it is
// placed below the launcher's write roots as every script write is, and
// its folder is walked and held open, so the part file is created, renamed
// and removed in that folder and never through a link.
#include "httpInternal.h"

#include <eventbus/sqEventBus.h>

#include <debug/tarsLog.h>
#include <osApiWrappers/tarsDelayedAction.h>
#include <osApiWrappers/tarsFileIo.h>
#include <osApiWrappers/tarsFilePath.h>
#include <osApiWrappers/tarsRootedFiles.h>
#include <osApiWrappers/tarsTime.h>

#include <charconv>
#include <algorithm>
#include <cstdio>
#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <string>
#include <unistd.h>

namespace bindnuvel
{
namespace
{
constexpr int DEFAULT_UPDATE_PERIOD_MS = 500;

struct DownloadState
{
  httprequests::RequestState *handle = nullptr;
  std::string id;
  std::string doneEventId;
  std::string progressEventId;
  std::string filepath;
  // The target's folder, walked below its root and held; the part file
  // and the target are names in it.
  std::unique_ptr<RootedTarget> target;
  std::string partLeaf;
  bool preallocate = true;
  FileHandle file = nullptr;
  int64_t downloaded = 0;
  int updatePeriodMs = DEFAULT_UPDATE_PERIOD_MS;
  int lastProgressMs = -1;
  bool writeFailed = false;
};

// The engine's disk files are stdio streams; syncing and truncating need
// the descriptor.
int descriptor(FileHandle file) { return fileno(static_cast<FILE *>(file)); }

// A fresh part file in the target's folder: whatever stands at its name
// (a part file of an earlier run, or a link, removed as a link) goes first,
// and the file is made new, so nothing outside is opened through it.
FileHandle create_part_file(const DownloadState &state)
{
  const int folder = state.target->folder();
  const char *part = state.partLeaf.c_str();
  if (unlinkat(folder, part, 0) != 0 && errno != ENOENT)
    return nullptr;
  const int fd = openat(folder, part, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0)
    return nullptr;
  FILE *fp = fdopen(fd, "w+b");
  if (!fp)
    ::close(fd);
  return fp;
}

class DownloadCallback final : public httprequests::IAsyncHTTPCallback
{
public:
  explicit DownloadCallback(DownloadState s) : state(std::move(s)) {}
  DownloadState state;

  void onHttpHeadersResponse(const httprequests::HeaderMap &headers) override
  {
    if (state.downloaded > 0 || !state.preallocate)
      return;
    // The announced length is that of the encoded body when the answer is
    // compressed: only a plain body of a known size is preallocated.
    if (headers.find("Content-Encoding") || headers.find("content-encoding"))
      return;
    const std::string_view *length = headers.find("Content-Length");
    if (!length)
      return;
    int64_t size = 0;
    std::from_chars(length->data(), length->data() + length->size(), size);
    if (size <= 0)
      return;
    FILE *fp = static_cast<FILE *>(state.file);
    if (fseeko(fp, off_t(size - 1), SEEK_SET) == 0)
      fputc(0, fp);
    fseeko(fp, 0, SEEK_SET);
  }

  bool onResponseData(tars::Span<const char> chunk) override
  {
    if (state.writeFailed)
      return true;
    if (file_write(state.file, chunk.data(), int(chunk.size())) != int(chunk.size()))
    {
      logerr("Writing to the file failed, aborting download");
      state.writeFailed = true;
      httprequests::abort_request(state.handle);
      return true;
    }
    state.downloaded += int64_t(chunk.size());
    const int now = get_time_msec();
    if (!state.progressEventId.empty() && now - state.lastProgressMs >= state.updatePeriodMs)
    {
      state.lastProgressMs = now;
      add_delayed_action(make_delayed_action(
        [event = state.progressEventId, id = state.id, downloaded = state.downloaded] {
          sqeventbus::send_event_generated(event.c_str(), [&](sqeventbus::Value &value) {
            value.SetValueInt64("downloaded", downloaded).SetValueString("id", id.c_str(), SQInteger(id.size()));
          });
        }));
    }
    return true;
  }

  void onRequestDone(httprequests::RequestStatus status, int http_code, tars::Span<const char>,
                     const httprequests::HeaderMap &) override
  {
    const bool wanted = status == httprequests::REQUEST_SUCCESS && !state.writeFailed && http_code >= 200 &&
                        http_code <= 299;
    if (wanted && !commit())
    {
      logerr("httpDownload: could not store the download as '%s'", state.filepath.c_str());
      status = httprequests::REQUEST_FAILED;
    }
    if (state.file)
      file_close(state.file);
    state.file = nullptr;
    if (!wanted || status != httprequests::REQUEST_SUCCESS)
      remove_part();
    sqeventbus::send_event_generated(state.doneEventId.c_str(), [&](sqeventbus::Value &value) {
      value.SetValueInt64("status", status_code(status))
        .SetValueInt64("http_code", http_code)
        .SetValueString("id", state.id.c_str(), SQInteger(state.id.size()))
        .SetValueInt64("downloaded", state.downloaded);
    });
  }

  ~DownloadCallback() override
  {
    if (state.file)
    {
      file_close(state.file);
      remove_part();
    }
  }

private:
  void remove_part() { unlinkat(state.target->folder(), state.partLeaf.c_str(), 0); }

  // The part file cut to the bytes received (a preallocated length may be
  // longer), synced, closed and renamed over the target.
  bool commit()
  {
    FILE *fp = static_cast<FILE *>(state.file);
    bool ok = fflush(fp) == 0 && !ferror(fp) && ftruncate(descriptor(state.file), off_t(state.downloaded)) == 0 &&
              fsync(descriptor(state.file)) == 0;
    ok = file_close(state.file) == 0 && ok;
    state.file = nullptr;
    // A link standing at the target is replaced itself, never followed.
    const int folder = state.target->folder();
    if (!ok || renameat(folder, state.partLeaf.c_str(), folder, state.target->leaf()) != 0)
      return false;
    fsync(folder);
    return true;
  }
};

// The slot's text when it is a string; false when it is present and no
// string. A null slot counts as absent.
bool optional_string(const Sqglue::Object &params, const char *key, std::string &out, bool &present)
{
  const Sqglue::Object o = params.RawGetSlot(key);
  present = !o.IsNull();
  if (!present)
    return true;
  if (o.GetType() != OT_STRING)
    return false;
  out = o.ToStringArg().View();
  return true;
}
} // namespace

SQInteger http_download(SQVM *vm)
{
  if (sq_gettype(vm, 2) != OT_TABLE)
    return sq_throwerror(vm, "First (and only) argument must be a table");
  const Sqglue::Object params = Sqglue::Object::FromStack(vm, 2);
  DownloadState state;
  bool present = false;
  std::string url;
  if (!optional_string(params, "url", url, present) || !present)
    return sq_throwerror(vm, "Url is required and must be a string");
  if (SQ_FAILED(check_http_url(vm, url.c_str())))
    return SQ_ERROR;
  if (!optional_string(params, "filepath", state.filepath, present) || !present)
    return sq_throwerror(vm, "Filepath is required and must be a string");
  std::string root, below;
  if (!find_script_write_target(state.filepath.c_str(), state.filepath.size(), root, below))
    return sq_throwerror(vm, ("Failed to open file " + state.filepath).c_str());
  state.target = std::make_unique<RootedTarget>();
  if (!state.target->open(root.c_str(), below.c_str(), false))
  {
    char folder[TARS_MAX_PATH];
    get_file_location(folder, state.filepath.c_str());
    if (errno == ENOENT && *folder)
      return sq_throwerror(vm, (std::string("Directory ") + folder + " does not exist").c_str());
    return sq_throwerror(vm, ("Failed to open file " + state.filepath).c_str());
  }
  if (!optional_string(params, "doneEventId", state.doneEventId, present) || !present)
    return sq_throwerror(vm, "doneEventId is required and must be a string");
  if (!optional_string(params, "progressEventId", state.progressEventId, present))
    return sq_throwerror(vm, "progressEventId must be a string");
  if (!optional_string(params, "id", state.id, present) || !present)
    return sq_throwerror(vm, "id is required must be a string");
  if (const Sqglue::Object period = params.RawGetSlot("updatePeriodMs"); !period.IsNull())
  {
    if (period.GetType() != OT_INTEGER)
      return sq_throwerror(vm, "updatePeriodMs must be an integer");
    state.updatePeriodMs = int(std::clamp<SQInteger>(held_integer(period), INT32_MIN, INT32_MAX));
  }
  if (const Sqglue::Object pre = params.RawGetSlot("preallocateFile"); !pre.IsNull())
  {
    if (pre.GetType() != OT_BOOL)
      return sq_throwerror(vm, "preallocateFile must be a bool");
    state.preallocate = held_truth(pre);
  }
  state.partLeaf = std::string(state.target->leaf()) + ".part";
  state.file = create_part_file(state);
  if (!state.file)
    return sq_throwerror(vm, ("Failed to open file " + state.filepath).c_str());
  // Unbuffered: a chunk is one write, so a full disk fails the chunk that
  // hit it, not a later flush.
  setvbuf(static_cast<FILE *>(state.file), nullptr, _IONBF, 0);

  httprequests::AsyncRequestParams req;
  req.url = url.c_str();
  req.method = httprequests::HTTP_GET;
  req.headers.emplace_back("Content-Type", "application/octet-stream");
  req.compress = true;
  req.needResponseHeaders = true;
  req.callbackOnMainThread = true;
  req.allowedRedirectHosts = allowed_redirect_hosts(vm);
  DownloadCallback *callback = new DownloadCallback(std::move(state));
  req.callback = callback;
  httprequests::RequestState *handle = httprequests::async_request(req);
  // During a client shutdown the callback was delivered (and freed) at once.
  if (handle)
    callback->state.handle = handle;
  sq_pushinteger(vm, SQInteger(reinterpret_cast<intptr_t>(handle)));
  return 1;
}
} // namespace bindnuvel
