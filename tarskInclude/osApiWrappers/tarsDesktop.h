#pragma once
// Desktop facts and the system log: the process name, the user's preferred
// language, the main window's title.

// The executable's file name (from /proc/self/exe), UTF-8.
const char *get_process_name();

// The first preferred language cut to two characters ("en" from "en_GB"),
// from LANGUAGE (a ':' list), LC_ALL, LC_MESSAGES or LANG; "en" when none
// names one. Safe from any thread: the text lives in a buffer of the
// calling thread, valid until that thread's next call.
const char *get_preferred_language();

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
