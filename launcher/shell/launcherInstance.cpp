// The one launcher of a data folder: a flock on the folder itself, and
// an abstract Unix socket named after the folder's real path through which
// a later start hands over its request. The socket leaves no file behind
// and its name has no length limit of the folder's path.
#include <launcher/launcherInstance.h>

#include <launcher/mainThreadCalls.h>

#include <debug/tarsLog.h>
#include <kav/kavEncoding.h>
#include <util/tarsSecretText.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace
{
constexpr size_t MAX_REQUEST = 64 * 1024;

struct Instance
{
  // Atomic: the crash handler takes them from whatever thread crashed.
  std::atomic<int> lockFd{-1};
  std::atomic<int> listenFd{-1};
  int stopPipe[2] = {-1, -1};
  std::thread listener;
  std::function<void()> onRequest;
};
Instance instance;

// "\0kelvarn-<SHA-1 of the real path>": one name per folder, however it was
// written on the command line.
bool socket_address(const KavPath &folder, sockaddr_un &addr, socklen_t &len)
{
  char real[PATH_MAX];
  if (!realpath(folder.c_str(), real))
    return false;
  const std::string name = "kelvarn-" + kav_sha1_hex(real, strlen(real));
  addr = sockaddr_un{};
  addr.sun_family = AF_UNIX;
  memcpy(addr.sun_path + 1, name.data(), name.size());
  len = socklen_t(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  return true;
}

// The arguments NUL-separated, as the request travels.
std::string join_args(const std::vector<std::string> &args)
{
  std::string out;
  for (const std::string &a : args)
    out.append(a).push_back('\0');
  return out;
}

std::string shown_request(const std::string &request)
{
  std::string shown;
  size_t from = 0;
  while (from < request.size())
  {
    size_t end = request.find('\0', from);
    if (end == std::string::npos)
      end = request.size();
    shown += (shown.empty() ? "" : " ") + hide_secret_text(std::string_view(request).substr(from, end - from));
    from = end + 1;
  }
  return shown;
}

void serve(int client)
{
  std::string request;
  char buf[4096];
  pollfd p{client, POLLIN, 0};
  // A client that says nothing for a second is dropped: it cannot hold the
  // listener.
  while (request.size() < MAX_REQUEST && poll(&p, 1, 1000) == 1)
  {
    const ssize_t n = read(client, buf, sizeof buf);
    if (n <= 0)
      break;
    request.append(buf, size_t(n));
  }
  logdbg("Another start over this data folder handed over its request: %s", shown_request(request).c_str());
  if (instance.onRequest)
    post_to_main_thread(instance.onRequest);
  (void)!write(client, "1", 1);
}

void listen_loop(int fd, int stop)
{
  for (;;)
  {
    pollfd p[2] = {{fd, POLLIN, 0}, {stop, POLLIN, 0}};
    if (poll(p, 2, -1) < 0)
    {
      if (errno == EINTR)
        continue;
      return;
    }
    // Stopped, or the descriptor closed by a crash on another thread.
    if (p[1].revents || (p[0].revents & POLLNVAL))
      return;
    const int client = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0)
      continue;
    // Only a process of this user may hand over a request.
    ucred cred{};
    socklen_t len = sizeof cred;
    if (getsockopt(client, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == getuid())
      serve(client);
    else
      logdbg("A request from another user's process refused");
    close(client);
  }
}

bool start_listening(const sockaddr_un &addr, socklen_t len)
{
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0)
    return false;
  if (bind(fd, reinterpret_cast<const sockaddr *>(&addr), len) != 0 || listen(fd, 4) != 0 ||
      pipe2(instance.stopPipe, O_CLOEXEC) != 0)
  {
    logdbg("Couldn't listen for later starts, errno %d", errno);
    close(fd);
    return false;
  }
  instance.listenFd = fd;
  instance.listener = std::thread(listen_loop, fd, instance.stopPipe[0]);
  return true;
}

// The request to the first; true once it answered.
bool hand_over(const sockaddr_un &addr, socklen_t len, const std::string &request)
{
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0)
    return false;
  bool done = false;
  if (connect(fd, reinterpret_cast<const sockaddr *>(&addr), len) == 0 &&
      write(fd, request.data(), request.size()) == ssize_t(request.size()) && shutdown(fd, SHUT_WR) == 0)
  {
    pollfd p{fd, POLLIN, 0};
    char answer = 0;
    done = poll(&p, 1, 5000) == 1 && read(fd, &answer, 1) == 1 && answer == '1';
  }
  close(fd);
  return done;
}
} // namespace

InstanceClaim claim_launcher_instance(const KavPath &folder, const std::vector<std::string> &args,
  std::function<void()> on_request, int wait_ms)
{
  sockaddr_un addr;
  socklen_t len = 0;
  // The folder itself is locked: no file of ours appears among the files
  // the launcher mounts from it, and a read-only folder can be locked too.
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0 || !socket_address(folder, addr, len))
  {
    logdbg("Couldn't lock the data folder %s (errno %d): running without the lock", folder.c_str(), errno);
    if (fd >= 0)
      close(fd);
    return InstanceClaim::First;
  }
  if (flock(fd, LOCK_EX | LOCK_NB) == 0)
  {
    logdbg("Data folder locked: %s", folder.c_str());
    instance.lockFd = fd;
    instance.onRequest = std::move(on_request);
    start_listening(addr, len);
    return InstanceClaim::First;
  }
  close(fd);
  logdbg("Another launcher runs over %s: handing this start's request to it", folder.c_str());
  const std::string request = join_args(args);
  // The first may still be starting: it listens right after its lock.
  for (int waited = 0;; waited += 100)
  {
    if (hand_over(addr, len, request))
    {
      logdbg("The running launcher took the request");
      return InstanceClaim::HandedOver;
    }
    if (waited >= wait_ms)
      break;
    usleep(100 * 1000);
  }
  logdbg("The running launcher did not take the request");
  return InstanceClaim::HandedOver;
}

void release_launcher_instance()
{
  if (instance.listener.joinable())
  {
    (void)!write(instance.stopPipe[1], "x", 1);
    instance.listener.join();
  }
  for (int *fd : {&instance.stopPipe[0], &instance.stopPipe[1]})
    if (*fd >= 0)
    {
      close(*fd);
      *fd = -1;
    }
  drop_launcher_instance_lock();
  instance.onRequest = nullptr;
}

void drop_launcher_instance_lock()
{
  for (std::atomic<int> *fd : {&instance.listenFd, &instance.lockFd})
    if (const int was = fd->exchange(-1); was >= 0)
      close(was);
}
