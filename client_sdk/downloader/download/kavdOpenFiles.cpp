// The open-descriptor listing logged on "too many open files".
#include <kav/kavLog.h>
#include <kav/kavdOpenFiles.h>

#include <cerrno>
#include <charconv>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
// Turns the process's own descriptors into readable log lines, so that reaching the descriptor
// limit shows what holds them. The listing walks /proc/self/fd, resolves the links and, for
// sockets, looks the inode up in a map built from the kernel's TCP tables, IPv4 first and then
// IPv6. A failure to open the folder travels through an error code, and the logging function
// prints either that code or the lines.
bool hex_port(std::string_view address, uint16_t &port)
{
  const size_t colon = address.rfind(':');
  if (colon == std::string_view::npos)
    return false;
  const std::string_view digits = address.substr(colon + 1);
  unsigned value = 0;
  // For "0100007F:1F90" this parses 1F90 and gives port 8080.
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value, 16);
  if (ec != std::errc() || end != digits.data() + digits.size() || value > 0xffff)
    return false;
  port = uint16_t(value);
  return true;
}

std::string read_text(const char *path)
{
  // A file that can't be opened gives an empty string, which the table parser turns into an empty
  // map.
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// "socket:[12345]" -> 12345.
bool socket_inode(std::string_view link, uint64_t &inode)
{
  constexpr std::string_view prefix = "socket:[";
  // An empty link already fails the prefix test, so back() is not reached on it. The closing
  // bracket also keeps the length computed below from underflowing.
  if (link.substr(0, prefix.size()) != prefix || link.back() != ']')
    return false;
  const std::string_view digits = link.substr(prefix.size(), link.size() - prefix.size() - 1);
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), inode);
  return ec == std::errc() && end == digits.data() + digits.size();
}
} // namespace

std::map<uint64_t, KavdTcpPorts> kavd_parse_tcp_table(std::string_view text)
{
  std::map<uint64_t, KavdTcpPorts> out;
  // Starting at the first newline skips the header line; text without a newline gives an empty
  // map.
  size_t start = text.find('\n');
  while (start != std::string_view::npos && start + 1 < text.size())
  {
    const size_t end = text.find('\n', start + 1);
    const std::string_view line = text.substr(start + 1, end == std::string_view::npos ? end : end - start - 1);
    // Advanced before the checks, so a skipped line can't stall the loop; npos after an
    // unterminated last line ends it.
    start = end;
    // sl local rem st tx:rx tr:when retrnsmt uid timeout inode ...
    std::vector<std::string_view> fields;
    for (size_t i = 0; i < line.size() && fields.size() < 10;)
    {
      while (i < line.size() && line[i] == ' ')
        ++i;
      const size_t from = i;
      while (i < line.size() && line[i] != ' ')
        ++i;
      if (i > from)
        fields.push_back(line.substr(from, i - from));
    }
    KavdTcpPorts ports;
    uint64_t inode = 0;
    if (fields.size() < 10 || !hex_port(fields[1], ports.local) || !hex_port(fields[2], ports.remote))
      continue;
    const auto [p, ec] = std::from_chars(fields[9].data(), fields[9].data() + fields[9].size(), inode);
    // Rows with inode 0 belong to no open descriptor and would all share one key.
    if (ec != std::errc() || p != fields[9].data() + fields[9].size() || inode == 0)
      continue;
    out[inode] = ports;
  }
  return out;
}

std::vector<std::string> kavd_describe_open_files(int &error)
{
  error = 0;
  std::vector<std::string> lines;
  DIR *dir = ::opendir("/proc/self/fd");
  if (!dir)
  {
    error = errno;
    return lines;
  }
  std::map<uint64_t, KavdTcpPorts> tcp = kavd_parse_tcp_table(read_text("/proc/net/tcp"));
  // emplace keeps the IPv4 entry if the inode is already present.
  for (const auto &[inode, ports] : kavd_parse_tcp_table(read_text("/proc/net/tcp6")))
    tcp.emplace(inode, ports);
  const int own = ::dirfd(dir);
  while (const dirent *entry = ::readdir(dir))
  {
    int fd = -1;
    const std::string_view name = entry->d_name;
    const auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), fd);
    // Drops "." and ".." as non-numbers, and the descriptor that this listing itself holds.
    if (ec != std::errc() || end != name.data() + name.size() || fd == own)
      continue;
    char target[4096];
    const std::string link = "/proc/self/fd/" + std::string(name);
    const ssize_t length = ::readlink(link.c_str(), target, sizeof(target) - 1);
    // Another thread can close the descriptor between readdir and here.
    if (length < 0)
      continue;
    // readlink adds no terminator, so the length bounds the view.
    const std::string_view what(target, size_t(length));
    uint64_t inode = 0;
    if (!what.empty() && what.front() == '/')
      lines.push_back("File " + std::string(what));
    else if (socket_inode(what, inode))
    {
      const auto found = tcp.find(inode);
      if (found == tcp.end())
        lines.push_back("Socket");
      else if (found->second.remote == 0)
        lines.push_back("Listening socket on port " + std::to_string(found->second.local));
      else
        lines.push_back("Connected socket from port " + std::to_string(found->second.local) + " to port " +
                        std::to_string(found->second.remote));
    }
    else
    {
      struct stat st;
      // The file type sits in the top bits of the mode: a pipe, octal 0010000, becomes 1. A failed
      // fstat gives 0.
      const int type = ::fstat(fd, &st) == 0 ? int((st.st_mode & S_IFMT) >> 12) : 0;
      lines.push_back("Other type " + std::to_string(type));
    }
  }
  ::closedir(dir);
  return lines;
}

void kavd_log_open_files()
{
  int error = 0;
  const std::vector<std::string> lines = kavd_describe_open_files(error);
  if (error != 0)
  {
    // At the limit even the listing may find no descriptor left.
    kav_log_printf("Couldn't list open files, error %d", error);
    return;
  }
  kav_log_printf("Too many open files (%d files)", int(lines.size()));
  for (const std::string &line : lines)
    kav_log_printf("%s", line.c_str());
}
