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
#include <dirent.h>
#include <fstream>
#include <iterator>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
const char *or_empty(const char *s) { return s ? s : ""; }

bool is_plain_file_name(const std::string &name)
{
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

bool is_executable_file(const std::string &path)
{
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

// The executable key of an XML "Info.plist": the text of the <string>
// right after <key>CFBundleExecutable</key>; empty when there is none.
std::string plist_executable(const std::string &plist_path)
{
  std::ifstream in(plist_path, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string key = "<key>CFBundleExecutable</key>";
  size_t at = text.find(key);
  if (at == std::string::npos)
    return {};
  at = text.find_first_not_of(" \t\r\n", at + key.size());
  const std::string open = "<string>";
  if (at == std::string::npos || text.compare(at, open.size(), open) != 0)
    return {};
  const size_t from = at + open.size(), end = text.find("</string>", from);
  if (end == std::string::npos)
    return {};
  std::string name = text.substr(from, end - from);
  while (!name.empty() && strchr(" \t\r\n", name.back()))
    name.pop_back();
  while (!name.empty() && strchr(" \t\r\n", name.front()))
    name.erase(0, 1);
  return name;
}

// The program a bundle starts: its Info.plist's executable in
// Contents/MacOS, else the one executable file there; empty when neither
// names one.
std::string bundle_program(const std::string &bundle)
{
  const std::string macos = bundle + "/Contents/MacOS/";
  const std::string named = plist_executable(bundle + "/Contents/Info.plist");
  if (is_plain_file_name(named) && is_executable_file(macos + named))
    return macos + named;
  std::string only;
  int found = 0;
  if (DIR *dir = opendir(macos.c_str()))
  {
    while (dirent *e = readdir(dir))
      if (e->d_name[0] != '.' && is_executable_file(macos + e->d_name) && found++ == 0)
        only = macos + e->d_name;
    closedir(dir);
  }
  return found == 1 ? only : std::string();
}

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
    const std::string program = bundle_program(path);
    if (program.empty())
      logerr("Bundle %s names no program (Contents/Info.plist, Contents/MacOS)", path);
    const int err = program.empty() ? ENOENT : spawn(program, split_at_blanks(text), pid);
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
