#pragma once
// What the process holds open, for the log when a file error says there
// are too many open files: one line per descriptor, from /proc/self/fd and
// the kernel's TCP tables.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

struct KavdTcpPorts
{
  uint16_t local = 0;
  // 0 for a listening socket.
  uint16_t remote = 0;
};

// Socket inode -> ports, from the text of /proc/net/tcp or /proc/net/tcp6
// (header line first). Lines that do not parse are skipped.
std::map<uint64_t, KavdTcpPorts> kavd_parse_tcp_table(std::string_view text);

// One line per open descriptor: "File %s", "Connected socket from port %d
// to port %d", "Listening socket on port %d", "Socket" or "Other type %d"
// (the descriptor's file type bits). Empty when /proc/self/fd can't be read
// (`error` then holds errno).
std::vector<std::string> kavd_describe_open_files(int &error);

// Logs "Too many open files (%d files)" and the lines above.
void kavd_log_open_files();
