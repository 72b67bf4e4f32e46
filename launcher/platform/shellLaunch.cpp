// Starting programs and bundles, and opening web pages and folders. A child
// gets a real argument vector through posix_spawn (no shell reads these
// texts, and nothing runs between fork and exec in this threaded process);
// the desktop's opener sees only http/https URLs and existing folders.
#include <launcher/appPlatform.h>

#include <debug/tarsLog.h>
#include <osApiWrappers/tarsShellExec.h>
#include <util/tarsSecretText.h>
#include <util/tarsStrCase.h>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace
{
const char *or_empty(const char *s) { return s ? s : ""; }

// The bundle form: every blank ends a piece, quotes are plain characters.
std::vector<std::string> split_at_blanks(const char *text)
{
  std::vector<std::string> pieces;
  for (const char *p = or_empty(text); *p;)
  {
    const char *end = strchr(p, ' ');
    const size_t n = end ? size_t(end - p) : strlen(p);
    if (n)
      pieces.emplace_back(p, n);
    p += end ? n + 1 : n;
  }
  return pieces;
}

// The argument text as the log may show it: each blank-separated word that
// holds a login or password setting is masked (restarts pass them on).
std::string shown_arguments(const char *text)
{
  std::string shown;
  for (const char *p = or_empty(text);;)
  {
    const char *end = strchr(p, ' ');
    shown += hide_secret_text(std::string_view(p, end ? size_t(end - p) : strlen(p)));
    if (!end)
      return shown;
    shown += ' ';
    p = end + 1;
  }
}

// 0 and the pid, or the error number.
int spawn(const std::string &program, const std::vector<std::string> &arguments, int &pid)
{
  std::vector<const char *> argv;
  argv.reserve(arguments.size() + 2);
  argv.push_back(program.c_str());
  for (const std::string &a : arguments)
    argv.push_back(a.c_str());
  argv.push_back(nullptr);
  return spawn_detached_process(program.c_str(), argv.data(), &pid);
}

bool is_web_url(const std::string &url)
{
  return str_nicmp(url.c_str(), "http://", 7) == 0 || str_nicmp(url.c_str(), "https://", 8) == 0;
}

bool is_folder(const std::string &path)
{
  struct stat st;
  return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}
} // namespace

std::vector<std::string> split_launch_arguments(const char *text)
{
  std::vector<std::string> pieces;
  std::string piece;
  bool in_piece = false, quoted = false;
  for (const char *p = or_empty(text); *p; ++p)
  {
    if (*p == '\'')
    {
      quoted = !quoted;
      in_piece = true;
    }
    else if (*p == ' ' && !quoted)
    {
      if (in_piece)
        pieces.push_back(std::move(piece));
      piece.clear();
      in_piece = false;
    }
    else
    {
      piece += *p;
      in_piece = true;
    }
  }
  if (in_piece)
    pieces.push_back(std::move(piece));
  return pieces;
}

bool launcher_shell_execute(const char *path, const char *text, bool as_bundle, bool new_instance)
{
  const std::string shown = shown_arguments(text);
  logdbg("Shell execute %s %s", or_empty(path), shown.c_str());
  if (!path || !*path)
  {
    logerr("Couldn't run %s, error %d", "", ENOENT);
    return false;
  }
  int pid = 0;
  if (as_bundle)
  {
    logdbg("Running %sbundle %s %s", new_instance ? "new instance of " : "", path, shown.c_str());
    // The install keeps the bundle layout, so its program sits where the
    // bundle's own start would find it.
    const std::string program = std::string(path) + "/Contents/MacOS/KelvarnDL";
    const int err = spawn(program, split_at_blanks(text), pid);
    logdbg("Application %s %s executed", path, err == 0 ? "successfuly" : "not");
    return true;
  }
  logdbg("Running binary %s %s", path, shown.c_str());
  if (const int err = spawn(path, split_launch_arguments(text), pid))
  {
    logerr("Couldn't run %s, error %d", path, err);
    return false;
  }
  logdbg("Forked child process with pid %d", pid);
  return true;
}

void mac_open_url(const char *url, size_t length)
{
  const std::string target(url ? url : "", url ? length : 0);
  if (target.find('\0') != std::string::npos)
  {
    logerr("mac_open_url: refused a text with a NUL byte");
    return;
  }
  if (is_web_url(target))
    shell_execute("open", target.c_str());
  else if (target.find(':') == std::string::npos && is_folder(target))
    shell_execute("explore", nullptr, nullptr, target.c_str());
  else
    logerr("mac_open_url: refused '%s': only http and https addresses and existing folders are opened",
      target.c_str());
}
