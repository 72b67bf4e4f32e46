#pragma once
// The status file's text form, for the project and its benchmark.
#include <ioSys/tarsGenIo.h>
#include <kav/kavPath.h>
#include <kav/kavdKavpView.h>

#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

// Appends the blocks through one 64 KiB buffer; a failed write throws the
// stream's SaveException.
class StatusFileWriter
{
public:
  explicit StatusFileWriter(IGenSave &target) : out(target) {}
  void putFile(IKavrel2KavpFile &f);
  void flushBuffer();
  // Configuration-block string escaping: TAB "~t", LF "~n", CR "~r", '"'
  // "~\"", '~' "~~", every other byte as it is.
  void putEscaped(const char *s);

private:
  void put(const char *s, size_t n);
  void put(const char *s) { put(s, strlen(s)); }
  void putInt(int64_t v);

  IGenSave &out;
  size_t used = 0;
  char buffer[65536];
};

// Saves every file of the view outside zip archives to `path`, committed;
// `counts` (optional) gets the number of files per status.
bool write_status_file(const KavPath &path, IKavrel2Kavp &view, std::map<uint32_t, size_t> *counts);

// Saves one project's status file on a thread of its own, so a slow disk
// (a large folder, a long fsync) never holds up the main loop. A snapshot
// handed in while another is being written waits; a newer one replaces a
// waiting one (only the latest state is worth writing), and the last one
// handed in is always written, the destructor included. Each save is the
// committed save of write_status_file.
class StatusFileSaver
{
public:
  StatusFileSaver() = default;
  StatusFileSaver(const StatusFileSaver &) = delete;
  StatusFileSaver &operator=(const StatusFileSaver &) = delete;
  ~StatusFileSaver();

  // Saves `view` (released once saved or replaced) at `path`, making the
  // "content" folder below `gameFolder` first.
  void save(const KavPath &gameFolder, const KavPath &path, IKavrel2Kavp *view);
  // Until every snapshot handed in so far is saved or failed; false when
  // `timeoutMs` passed first.
  bool waitSaved(int timeoutMs);

private:
  struct Job
  {
    KavPath gameFolder;
    KavPath path;
    IKavrel2Kavp *view = nullptr;
  };
  void run();
  static void write(const Job &job);

  std::mutex lock;
  std::condition_variable wake;
  std::condition_variable saved;
  Job pending;
  bool writing = false;
  bool ending = false;
  std::thread thread;
};
