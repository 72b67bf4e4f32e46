#pragma once
// Desktop facts and the system log: the process name, the user's preferred
// language, the main window's title.
#include <cstddef>

// The executable's file name (from /proc/self/exe), UTF-8.
const char *get_process_name();

// The first preferred language cut to two characters ("en" from "en_GB"),
// from LANGUAGE (a ':' list), LC_ALL, LC_MESSAGES or LANG; "en" when none
// names one. Safe from any thread: the text lives in a buffer of the
// calling thread, valid until that thread's next call.
const char *get_preferred_language();

// Hands `visit` each locale name that names a language, in the order above
// (every ':' entry of LANGUAGE, then LC_ALL, LC_MESSAGES, LANG; "C", "C.*"
// and "POSIX" skipped), as a pointer into the environment and a length,
// until it answers true. Whether one did.
using preferred_locale_visitor_t = bool (*)(const char *name, size_t length, void *context);
bool visit_preferred_locales(preferred_locale_visitor_t visit, void *context);

// Sets the main window's title through the handler the window shell
// installs; only on the main thread, elsewhere nothing happens. The plain
// form reads 7-bit text (other bytes show as '?').
using window_title_handler_t = void (*)(const char *utf8_title);
window_title_handler_t set_window_title_handler(window_title_handler_t fn);
void set_window_title(const char *text);
void set_window_title_utf8(const char *text);

// The system log (syslog, information level).
void os_debug_print_text(const char *text);
void os_debug_printf(const char *format, ...)
#if defined(__GNUC__)
  __attribute__((format(printf, 1, 2)))
#endif
  ;
