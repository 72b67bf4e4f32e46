// First body of the fatal path: the message with its source location is
// logged at the fatal level and the process ends with code 1. Hooks, call
// stacks and the orderly exit come with the full fatal path.
#include <debug/tarsFatal.h>
#include <debug/tarsLog.h>

#include <cstdio>
#include <unistd.h>

static const char *strip_leading_path_steps(const char *file)
{
  while (*file == '.' || *file == '/' || *file == '\\')
    file++;
  return file;
}

void fatal_error_at(const char *source_file, int line, const char *format, const SafeArg *args, int count)
{
  const char *file = "<unknown>";
  if (source_file && line >= 0)
    file = strip_leading_path_steps(source_file);
  char msg[4096];
  format_args_to_buffer(msg, sizeof(msg), format ? format : "", args, count);
  SafeArgArray<const char *, int, const char *> arr(file, line, msg);
  debug_log_message(LOGLEVEL_FATAL, "FATAL ERROR:\n%s,%d:\n    %s\n", arr.data(), arr.count());
  fflush(stderr);
  _exit(1);
}
