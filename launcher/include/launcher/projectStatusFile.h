#pragma once
// The status file's text form, for the project and its benchmark.
#include <ioSys/tarsGenIo.h>
#include <kav/kavPath.h>
#include <kav/kavdKavpView.h>

#include <cstdint>
#include <cstring>
#include <map>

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
