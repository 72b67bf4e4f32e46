// The per-file status file of a game folder: "content/<name>.blk", one
// block per manifest file (outside zip archives) with its path, size, check
// status and tags, in the configuration-block text form. Built through one
// 64 KiB buffer without formatting calls (the list can hold tens of
// thousands of files) and saved committed, so a failed write keeps the
// previous file.
#include <launcher/downloaderProject.h>

#include <launcher/projectStatusFile.h>

#include <debug/tarsLog.h>
#include <ioSys/tarsFileStreams.h>
#include <osApiWrappers/tarsFilePath.h>
#include <osApiWrappers/tarsRootedFiles.h>

#include <cassert>
#include <charconv>
#include <chrono>
#include <map>
#include <pthread.h>

void StatusFileWriter::put(const char *s, size_t n)
{
  while (n)
  {
    if (used == sizeof(buffer))
      flushBuffer();
    size_t k = std::min(n, sizeof(buffer) - used);
    memcpy(buffer + used, s, k);
    used += k;
    s += k;
    n -= k;
  }
}

void StatusFileWriter::putEscaped(const char *s)
{
  for (; s && *s; s++)
  {
    const char c = *s;
    switch (c)
    {
      case '\t': put("~t", 2); break;
      case '\n': put("~n", 2); break;
      case '\r': put("~r", 2); break;
      case '"': put("~\"", 2); break;
      case '~': put("~~", 2); break;
      default:
        if (used == sizeof(buffer))
          flushBuffer();
        buffer[used++] = c;
    }
  }
}

void StatusFileWriter::putInt(int64_t v)
{
  char tmp[24];
  auto r = std::to_chars(tmp, tmp + sizeof tmp, v);
  put(tmp, size_t(r.ptr - tmp));
}

void StatusFileWriter::flushBuffer()
{
  if (used)
    out.write(buffer, int(used));
  used = 0;
}

void StatusFileWriter::putFile(IKavrel2KavpFile &f)
{
  put("file{\n  path:t=\"");
  putEscaped(f.getPath());
  put("\"\n  size:i64=");
  putInt(f.getSize());
  put("\n  status:i=");
  // The SDK's status word, carried unchanged as an unsigned value.
  putInt(int64_t(uint32_t(f.getStatus())));
  put("\n");
  if (uint32_t tags = f.getListSize())
  {
    put("  tags{\n");
    for (uint32_t i = 0; i < tags; i++)
    {
      put("    tag:t=\"");
      putEscaped(f.getListItem(i));
      put("\"\n");
    }
    put("  }\n");
  }
  put("}\n");
}

bool write_status_file(const KavPath &path, IKavrel2Kavp &view, std::map<uint32_t, size_t> *counts)
{
  return save_file_committed(path.c_str(), [&](IGenSave &out) {
    StatusFileWriter w(out);
    for (uint32_t i = 0, n = view.getFileCount(); i < n; i++)
    {
      IKavrel2KavpFile *f = view.getFile(i);
      if (!f || f->getZipIndex() != -1)
        continue;
      if (counts)
        (*counts)[uint32_t(f->getStatus())]++;
      w.putFile(*f);
    }
    w.flushBuffer();
    return true;
  });
}

KavPath DownloaderProject::statusFilePath() const
{
  if (!hasOwnPlace())
    return KavPath();
  KavPath file(name);
  file.setExtension("blk");
  KavPath content(gameFolder, "content");
  char out[4096];
  if (!join_confined_path(out, sizeof out, content.c_str(), file.c_str()))
    return KavPath();
  return KavPath(out);
}

void DownloaderProject::writeStatusFile()
{
  KavPath path = statusFilePath();
  if (path.empty())
  {
    logdbg("No status file for project '%s' at '%s'", name.c_str(), gameFolder.c_str());
    return;
  }
  // The SDK may report (state 0) while it is still making the project.
  IKavrel2Kavp *view = sdkProject ? sdkProject->getKavp() : nullptr;
  if (!view)
  {
    logdbg("Couldn't get .kavp status for project %s", name.c_str());
    return;
  }
  // The view is the project's state now, a copy of its own: the saver's
  // thread writes it while the main loop goes on.
  statusSaver.save(gameFolder, path, view);
}

bool DownloaderProject::waitStatusFileSaved(int timeoutMs)
{
  return statusSaver.waitSaved(timeoutMs);
}

StatusFileSaver::~StatusFileSaver()
{
  {
    std::lock_guard<std::mutex> guard(lock);
    ending = true;
  }
  wake.notify_all();
  // The last snapshot is written before the thread ends.
  if (thread.joinable())
    thread.join();
  kav_release_kavp(pending.view);
}

void StatusFileSaver::save(const KavPath &gameFolder, const KavPath &path, IKavrel2Kavp *view)
{
  IKavrel2Kavp *replaced;
  {
    std::lock_guard<std::mutex> guard(lock);
    assert(!ending);
    replaced = pending.view;
    pending = Job{gameFolder, path, view};
    if (!thread.joinable())
      thread = std::thread([this] { run(); });
  }
  wake.notify_all();
  kav_release_kavp(replaced);
}

bool StatusFileSaver::waitSaved(int timeoutMs)
{
  std::unique_lock<std::mutex> guard(lock);
  return saved.wait_for(guard, std::chrono::milliseconds(timeoutMs), [&] { return !pending.view && !writing; });
}

void StatusFileSaver::run()
{
  pthread_setname_np(pthread_self(), "Status file");
  std::unique_lock<std::mutex> guard(lock);
  for (;;)
  {
    wake.wait(guard, [&] { return pending.view || ending; });
    if (!pending.view)
      break;
    Job job = std::move(pending);
    pending = Job();
    writing = true;
    guard.unlock();
    write(job);
    kav_release_kavp(job.view);
    guard.lock();
    writing = false;
    saved.notify_all();
  }
}

void StatusFileSaver::write(const Job &job)
{
  auto start = std::chrono::steady_clock::now();
  std::map<uint32_t, size_t> counts;
  // The folder is made below the game folder without following a link in
  // its place.
  const bool ok = rooted_make_folders(job.gameFolder.c_str(), "content") &&
                  write_status_file(job.path, *job.view, &counts);
  if (!ok)
  {
    logdbg("Couldn't write %s", job.path.c_str());
    return;
  }
  long long us = (long long)std::chrono::duration_cast<std::chrono::microseconds>(
    std::chrono::steady_clock::now() - start).count();
  logdbg("%s saved in %lld.%03lldms", job.path.c_str(), us / 1000, us % 1000);
  for (const auto &kv : counts)
    logdbg("%zu files with status %d", kv.second, int(kv.first));
}
