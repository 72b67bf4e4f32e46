#pragma once
// Memory figures for benchmarks: the C heap in use, and how far one run of
// a piece of work grows the peak resident size (measured in a child
// process, so earlier runs and other benchmarks do not blur it).
#include <cstdio>
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

namespace bench_memory
{
// Bytes the C heap hands out right now (small blocks and mapped ones), KB.
inline long heap_in_use_kb()
{
  const struct mallinfo2 m = mallinfo2();
  return long((m.uordblks + m.hblkhd) / 1024);
}

inline long current_rss_kb()
{
  long pages = 0, resident = 0;
  if (FILE *f = fopen("/proc/self/statm", "r"))
  {
    if (fscanf(f, "%ld %ld", &pages, &resident) != 2)
      resident = 0;
    fclose(f);
  }
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// The peak resident size (VmHWM) in KB.
inline long peak_rss_kb()
{
  long kb = -1;
  char line[256];
  if (FILE *f = fopen("/proc/self/status", "r"))
  {
    while (fgets(line, sizeof(line), f))
      if (sscanf(line, "VmHWM: %ld kB", &kb) == 1)
        break;
    fclose(f);
  }
  return kb;
}

// Runs one parse in a child process: the growth of its peak resident size.
template <typename Parse>
long peak_rss_growth_kb(Parse parse)
{
  int fds[2];
  if (pipe(fds))
    return -1;
  pid_t pid = fork();
  if (pid == 0)
  {
    close(fds[0]);
    // Freed heap pages of earlier runs would hide the parse's own growth;
    // the peak is reset so it starts from here.
    malloc_trim(0);
    if (FILE *f = fopen("/proc/self/clear_refs", "w"))
    {
      fputs("5", f);
      fclose(f);
    }
    long before = current_rss_kb();
    parse();
    long growth = peak_rss_kb() - before;
    ssize_t w = write(fds[1], &growth, sizeof(growth));
    _exit(w == sizeof(growth) ? 0 : 1);
  }
  close(fds[1]);
  long growth = -1;
  if (pid < 0 || read(fds[0], &growth, sizeof(growth)) != sizeof(growth))
    growth = -1;
  close(fds[0]);
  if (pid > 0)
    waitpid(pid, nullptr, 0);
  return growth;
}

} // namespace bench_memory
