#pragma once
// The engine's own copy of the command line and the option query.
//
// Options are written "-name", "--name" or "/name", with the value after ':'
// or '=' or in the next argument. "/..." counts as an option only when no
// further '/' comes before its first ':' or '=' (so /Users/x/file is a plain
// argument, /rootdir:/Users/x an option).

// Copies the arguments and the environment (environ then points at the
// copy) once; later calls do nothing. Entries of `argv` after the first then
// point at the end of the process-title area.
void store_argv(int argc, char **argv);
int saved_argc();
// The saved arguments, null-terminated; null before store_argv.
const char *const *saved_argv();

// The next option `name` at or after `index`. On a match `index` moves
// behind the option (behind its value when that was the next argument) and
// the value is returned: "" when the option has none. Without a match
// `index` becomes the argument count and `default_value` is returned.
// Call again with the same index to collect repeated options.
const char *get_argv_value(const char *name, int &index, const char *default_value = nullptr);

// The memory the process's arguments were started in, as `ps` shows it.
void set_process_title(const char *text);
const char *get_process_title();
