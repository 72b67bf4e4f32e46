// The saved command line, the option query and the process-title area.
#include <startup/tarsArgv.h>
#include <memory/tarsMemBase.h>
#include "argvQuery.h"

#include <cstring>
#include <unistd.h>

namespace
{
// Kept for the whole run and never freed: at-exit code may still read the
// environment, which points at the copy.
int argc_saved = 0;
char **argv_saved = nullptr;
uint8_t *argv_marks = nullptr;
// The environment's copy, which stays ours to the end: the first setenv
// that adds a variable makes libc put a new array in `environ`. Never read,
// so volatile, or the compiler drops it and leak checkers see a lost block.
char **volatile environ_copy = nullptr;
char *title_area = nullptr;
size_t title_length = 0; // characters; the area holds one more byte
bool argv_stored = false;

const char *option_name(const char *arg)
{
  if (arg[0] == '-' && arg[1] == '-')
    return arg + 2;
  return arg + 1;
}

char **copy_texts(char *const *texts, int n)
{
  char **out = static_cast<char **>(string_allocator->alloc(sizeof(char *) * size_t(n + 1)));
  for (int i = 0; i < n; i++)
    out[i] = str_dup(texts[i], string_allocator);
  out[n] = nullptr;
  return out;
}
} // namespace

bool argv_is_option(const char *arg)
{
  if (!arg)
    return false;
  if (arg[0] == '-' && arg[1] == '-')
    return arg[2] != 0;
  if (arg[0] == '-')
    return arg[1] != 0;
  if (arg[0] != '/' || !arg[1])
    return false;
  // Keeps absolute paths from being taken for options.
  size_t head = strcspn(arg + 1, ":=");
  const char *slash = strchr(arg + 1, '/');
  return !slash || slash - (arg + 1) > ptrdiff_t(head);
}

const char *argv_find_value(const char *const *args, int count, const char *name, int &index,
  const char *default_value, uint8_t *marks)
{
  size_t name_len = strlen(name);
  for (int i = index < 0 ? 0 : index; i < count; i++)
  {
    const char *arg = args[i];
    if (!argv_is_option(arg))
      continue;
    const char *opt = option_name(arg);
    if (strncmp(opt, name, name_len) != 0)
      continue;
    char after = opt[name_len];
    if (after != 0 && after != ':' && after != '=')
      continue;
    if (marks)
      marks[i / 8] |= uint8_t(1u << (i % 8));
    if (const char *sep = strpbrk(arg, ":="))
    {
      index = i + 1;
      return sep + 1;
    }
    index = i + 2;
    if (i + 1 < count && !argv_is_option(args[i + 1]))
      return args[i + 1];
    return "";
  }
  index = count;
  return default_value;
}

void store_argv(int argc, char **argv)
{
  if (argv_stored || argc < 0 || !argv)
    return;
  argv_stored = true;
  argv_saved = copy_texts(argv, argc);
  argc_saved = argc;

  char *end = nullptr;
  if (argc > 0 && argv[0])
  {
    end = argv[0] + strlen(argv[0]);
    for (int i = 1; i < argc; i++)
      if (argv[i] == end + 1)
        end = argv[i] + strlen(argv[i]);
    for (char **e = environ; e && *e; e++)
      if (*e == end + 1)
        end = *e + strlen(*e);
  }

  int env_count = 0;
  while (environ && environ[env_count])
    env_count++;
  environ = copy_texts(environ, env_count);
  environ_copy = environ;

  if (end)
  {
    title_area = argv[0];
    title_length = size_t(end - argv[0]);
    for (int i = 1; i < argc; i++)
      argv[i] = end;
  }
  argv_marks = static_cast<uint8_t *>(string_allocator->alloc(size_t(argc) / 8 + 1));
  memset(argv_marks, 0, size_t(argc) / 8 + 1);
}

int saved_argc() { return argc_saved; }
const char *const *saved_argv() { return argv_saved; }

const char *get_argv_value(const char *name, int &index, const char *default_value)
{
  return argv_find_value(argv_saved, argc_saved, name, index, default_value, argv_marks);
}

void set_process_title(const char *text)
{
  if (!title_area)
    return;
  size_t n = text ? strnlen(text, title_length) : 0;
  if (n)
    memcpy(title_area, text, n);
  memset(title_area + n, 0, title_length + 1 - n);
}

const char *get_process_title() { return title_area ? title_area : ""; }
