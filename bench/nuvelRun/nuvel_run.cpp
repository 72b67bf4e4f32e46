// Compiles one script file and runs it as a main function in a fresh
// system, the way the peer harness (bench/scriptPeers/run_peers.py) runs
// Lua or Python on their copies of a workload: the program's wall time is
// the figure, its printed checksum proves it did the same work.
//
//     nuvel_run [--figures-to OUT] [--dump | --compile | --analyze | --reports] file.nut
//
// --dump prints the compiled bytecode to stderr before running it (to see
// what a workload's loop costs); --compile only compiles (the peer of
// `luac5.4 -p`); --analyze parses the file with its comments and runs the
// static analyser over the tree, printing the number of warnings (the
// analyser's cost beside --compile on the same file); --reports analyses
// likewise and prints every report as `line:column:width: wNUMBER message`
// (to compare two builds' analyses of one file line by line).
// --figures-to writes "<CPU seconds> <peak resident KB>" of this process to
// OUT at the end, read inside it: a spawner's wait4 would also count the
// spawner's own pages, which a spawned child's figures inherit until exec.
//
// The script sees the base, string and date-time libraries' globals as
// bindings (print, format, clock for a workload that times itself, the type
// methods through the values themselves); exit status 1 on
// a read, compile or run-time error, with the message on stderr.
#include <memory/tarsHeapPolicy.h>
#include <nuvel/baseLib.h>
#include <nuvel/nuvel.h>
#include <nuvel/sqanalyzer.h>
#include <nuvel/sqcompiler.h>
#include <nuvel/sqstdString.h>
#include <nuvel/sqstdSystem.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <string>
#include <string_view>

namespace
{
void print_out(SQVM *, const SQChar *fmt, ...)
{
  va_list args;
  va_start(args, fmt);
  std::vfprintf(stdout, fmt, args);
  va_end(args);
}

void print_err(SQVM *, const SQChar *fmt, ...)
{
  va_list args;
  va_start(args, fmt);
  std::vfprintf(stderr, fmt, args);
  va_end(args);
}

std::string last_error(SQVM *v)
{
  const SQChar *text = nullptr;
  sq_getlasterror(v);
  std::string out = SQ_SUCCEEDED(sq_getstring(v, -1, &text)) ? text : "(error is not a string)";
  sq_pop(v, 1);
  return out;
}

// The file mapped, not read: a copy through a growing buffer cost the
// compile figure three copies of a big file, and a read into a string of
// its size still touches every page twice (zeroed, then filled), while
// `luac5.4 -p` beside it reads through one small buffer. Mapped pages of the
// page cache come in many at a fault.
class MappedFile
{
public:
  explicit MappedFile(const char *path)
  {
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
      return;
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode))
    {
      size_ = size_t(st.st_size);
      ok_ = true;
      if (size_ > 0)
      {
        void *p = mmap(nullptr, size_, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
        ok_ = p != MAP_FAILED;
        data_ = ok_ ? static_cast<const char *>(p) : nullptr;
      }
    }
    close(fd);
  }
  ~MappedFile()
  {
    if (data_)
      munmap(const_cast<char *>(data_), size_);
  }
  MappedFile(const MappedFile &) = delete;
  MappedFile &operator=(const MappedFile &) = delete;

  bool ok() const { return ok_; }
  std::string_view text() const { return {data_ ? data_ : "", data_ ? size_ : 0}; }

private:
  const char *data_ = nullptr;
  size_t size_ = 0;
  bool ok_ = false;
};

// Whether the script compiled and ran; the message in error otherwise.
void dump_text(const SQChar *text, SQUserPointer) { std::fputs(text, stderr); }

enum class Mode
{
  Run,
  Dump,
  Compile,
  Analyze,
  Reports,
};

SQInteger warnings_seen = 0;
void count_warning(SQVM *, const void *) { warnings_seen++; }
void print_warning(SQVM *, const void *p)
{
  auto *d = static_cast<const SQCompilerDiagnostic *>(p);
  std::printf("%d:%d:%d: w%d %s\n", int(d->line), int(d->column), int(d->width), int(d->number), d->message);
  warnings_seen++;
}

bool analyze_file(SQVM *v, std::string_view source, const char *name, bool print, std::string &error)
{
  sq_resetanalyzerconfig();
  sq_setcompilerdiaghandler(v, print ? print_warning : count_warning);
  SQCompilation::AstHandle *ast = sq_parsetoast(v, source.data(), SQInteger(source.size()), name, SQBool(1), SQBool(0));
  if (!ast)
  {
    error = last_error(v);
    return false;
  }
  sq_analyzeast(v, ast, nullptr, source.data(), SQInteger(source.size()));
  sq_releaseast(v, ast);
  std::printf("%lld warnings\n", static_cast<long long>(warnings_seen));
  return true;
}

bool run_file(SQVM *v, std::string_view source, const char *name, Mode mode, std::string &error)
{
  if (mode == Mode::Analyze || mode == Mode::Reports)
    return analyze_file(v, source, name, mode == Mode::Reports, error);
  sq_newtable(v);
  sq_registerbaselib(v);
  sqstd_register_stringlib(v);
  sqstd_register_datetimelib(v);
  HSQOBJECT bindings;
  sq_getstackobj(v, -1, &bindings);
  if (SQ_FAILED(sq_compilebuffer(v, source.data(), SQInteger(source.size()), name, SQBool(0), &bindings)))
  {
    error = last_error(v);
    return false;
  }
  if (mode == Mode::Compile)
    return true;
  if (mode == Mode::Dump)
  {
    HSQOBJECT main_function;
    sq_getstackobj(v, -1, &main_function);
    sq_dumpbytecode(v, main_function, dump_text, nullptr, -1);
  }
  sq_pushroottable(v);
  if (SQ_FAILED(sq_call(v, 1, SQBool(0), SQBool(0))))
  {
    error = last_error(v);
    return false;
  }
  return true;
}
// CPU time so far and the peak resident size (VmHWM: this program's own
// pages since its exec).
bool write_figures(const char *path)
{
  struct rusage usage = {};
  getrusage(RUSAGE_SELF, &usage);
  const double cpu = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                     double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  long peak_kb = -1;
  char line[256];
  if (FILE *f = std::fopen("/proc/self/status", "r"))
  {
    while (std::fgets(line, sizeof line, f))
      if (std::sscanf(line, "VmHWM: %ld kB", &peak_kb) == 1)
        break;
    std::fclose(f);
  }
  FILE *out = std::fopen(path, "w");
  if (!out)
    return false;
  const bool written = std::fprintf(out, "%.6f %ld\n", cpu, peak_kb) > 0;
  return std::fclose(out) == 0 && written;
}
} // namespace

int main(int argc, char **argv)
{
  configure_process_heap();
  const char *figures_path = nullptr;
  if (argc >= 3 && std::string(argv[1]) == "--figures-to")
  {
    figures_path = argv[2];
    argv += 2, argc -= 2;
  }
  Mode mode = Mode::Run;
  if (argc == 3 && std::string(argv[1]) == "--dump")
    mode = Mode::Dump;
  else if (argc == 3 && std::string(argv[1]) == "--compile")
    mode = Mode::Compile;
  else if (argc == 3 && std::string(argv[1]) == "--analyze")
    mode = Mode::Analyze;
  else if (argc == 3 && std::string(argv[1]) == "--reports")
    mode = Mode::Reports;
  if (argc != 2 + (mode != Mode::Run))
  {
    std::fprintf(stderr, "usage: %s [--figures-to OUT] [--dump | --compile | --analyze | --reports] file.nut\n",
                 argv[0]);
    return 2;
  }
  const char *path = argv[argc - 1];
  MappedFile file(path);
  if (!file.ok())
  {
    std::fprintf(stderr, "cannot read %s\n", path);
    return 1;
  }
  SQVM *v = sq_open(1024);
  sq_setprintfunc(v, print_out, print_err);
  std::string error;
  bool ok = run_file(v, file.text(), path, mode, error);
  sq_close(v);
  std::fflush(stdout);
  if (figures_path && !write_figures(figures_path))
  {
    std::fprintf(stderr, "cannot write %s\n", figures_path);
    return 1;
  }
  if (!ok)
  {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  return 0;
}
