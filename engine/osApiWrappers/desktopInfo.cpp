// Process name, preferred language, window title and the system log.
#include <osApiWrappers/tarsDesktop.h>
#include <osApiWrappers/tarsProcess.h>
#include <util/tarsCLocale.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <syslog.h>
#include <unistd.h>

namespace
{
constinit std::atomic<window_title_handler_t> title_handler{nullptr};

// "C" and "POSIX" name no language.
bool names_language(const char *v, size_t n)
{
  if (n == 0)
    return false;
  if ((n == 1 && v[0] == 'C') || (n == 5 && strncmp(v, "POSIX", 5) == 0))
    return false;
  return !(n >= 2 && v[0] == 'C' && v[1] == '.');
}
} // namespace

const char *get_process_name()
{
  static char name[256];
  char path[4096];
  ssize_t n = readlink("/proc/self/exe", path, sizeof(path) - 1);
  if (n <= 0)
    return "";
  path[n] = 0;
  const char *slash = strrchr(path, '/');
  const char *base = slash ? slash + 1 : path;
  size_t len = strnlen(base, sizeof(name) - 1);
  memcpy(name, base, len);
  name[len] = 0;
  return name;
}

bool visit_preferred_locales(preferred_locale_visitor_t visit, void *context)
{
  for (const char *var : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"})
  {
    const char *v = getenv(var);
    if (!v)
      continue;
    // LANGUAGE is a list; the other variables hold one locale name.
    while (*v)
    {
      size_t n = strcspn(v, ":");
      if (names_language(v, n) && visit(v, n, context))
        return true;
      if (!v[n])
        break;
      v += n + 1;
    }
  }
  return false;
}

const char *get_preferred_language()
{
  // One buffer per thread: the log thread and the main thread may both ask,
  // and each keeps the text it was given until its own next call.
  thread_local char lang[4];
  auto first = [](const char *v, size_t n, void *) {
    size_t keep = n < 2 ? n : 2;
    memcpy(lang, v, keep);
    lang[keep] = 0;
    return true;
  };
  if (!visit_preferred_locales(first, nullptr))
    memcpy(lang, "en", 3);
  return lang;
}

window_title_handler_t set_window_title_handler(window_title_handler_t fn) { return title_handler.exchange(fn); }

void set_window_title_utf8(const char *text)
{
  if (!is_main_thread())
    return;
  if (window_title_handler_t fn = title_handler.load())
    fn(text ? text : "");
}

void set_window_title(const char *text)
{
  if (!is_main_thread())
    return;
  char plain[1024];
  size_t n = 0;
  for (const char *p = text ? text : ""; *p && n + 1 < sizeof(plain); p++)
    plain[n++] = uint8_t(*p) < 0x80 ? *p : '?';
  plain[n] = 0;
  set_window_title_utf8(plain);
}

void os_debug_print_text(const char *text) { syslog(LOG_INFO, "%s", text ? text : ""); }

void os_debug_printf(const char *format, ...)
{
  static thread_local char text[8192];
  CLocaleScope c_locale;
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  os_debug_print_text(text);
}
