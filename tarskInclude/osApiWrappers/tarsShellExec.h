#pragma once
// Asking the desktop to open a web address or a folder, or starting a
// program. Never through a shell: each text reaches the program as one
// argument.
//
// operation null or "open": `file` must be an http or https URL; it goes to
//   xdg-open as its one argument.
// "explore": `folder` must be an existing folder; xdg-open gets its full path.
// "start": `file` is started as a program with `parameters` (when not null)
//   as its single argument, without waiting for it.
// Anything else, and anything refused above, writes the error line
// "unsupported: shell_execute(operation, file, parameters, folder)" (a
// refusal after a warning saying why); nothing is returned.
void shell_execute(const char *operation, const char *file, const char *parameters = nullptr,
  const char *folder = nullptr);
void shell_execute_w(const wchar_t *operation, const wchar_t *file, const wchar_t *parameters = nullptr,
  const wchar_t *folder = nullptr);

// Starts `program` (a path, not searched in PATH) with `argv` (argv[0]
// included, null-terminated) through posix_spawn, without waiting. The child
// is reaped by later calls here or of shell_execute. Answers 0 with the
// child's pid in `pid_out` (when given), or the error number of the start
// (a program that cannot be executed is reported here, not in the child).
int spawn_detached_process(const char *program, const char *const *argv, int *pid_out = nullptr);
// Reaps the children started above that have ended (a long-running caller
// polls it, so none stays a zombie until the next start). Answers how many
// are still running.
int reap_spawned_processes();

// When set, shell_execute hands what it would start (the program, searched
// in PATH for the opener, and its null-terminated argv) to the hook instead
// of starting it: how callers' tests see the exact argument vector. Returns
// the previous hook.
using shell_spawn_hook_t = void (*)(const char *program, const char *const *argv);
shell_spawn_hook_t set_shell_spawn_hook(shell_spawn_hook_t hook);
