// Descriptor-level helpers of the files area: whole reads and writes (short counts and EINTR retried),
// random names, and KavReplacingWriter (temporary file, then rename over the target). Failures return errno.
#include "kavFileIo.h"

#include <osApiWrappers/tarsFileIo.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <random>

int kav_fd_write_all(int fd, const void *data, size_t size)
{
  const char *p = static_cast<const char *>(data);
  while (size)
  {
    const ssize_t n = ::write(fd, p, size);
    if (n < 0)
    {
      if (errno == EINTR)
        continue;
      return errno;
    }
    if (n == 0)
      return EIO;
    p += n;
    size -= size_t(n);
  }
  return 0;
}

int kav_fd_read_all(int fd, void *data, size_t size, size_t &got)
{
  char *p = static_cast<char *>(data);
  got = 0;
  while (got < size)
  {
    const ssize_t n = ::read(fd, p + got, size - got);
    if (n < 0)
    {
      if (errno == EINTR)
        continue;
      return errno;
    }
    if (n == 0)
      break;
    got += size_t(n);
  }
  return 0;
}

namespace
{
std::mt19937 &generator()
{
  thread_local std::mt19937 gen = [] {
    unsigned device = 0;
    try
    {
      device = std::random_device()();
    }
    catch (...)
    {
      device = unsigned(clock());
    }
    // Threads started together still differ through their stack address.
    std::seed_seq seed{device, unsigned(time(nullptr)), unsigned(getpid()), unsigned(uintptr_t(&device))};
    return std::mt19937(seed);
  }();
  return gen;
}

constexpr int MAX_TEMP_NAME_TRIES = 100;
constexpr const char *TEMP_MARK = ".kavtmp-";
constexpr size_t TEMP_LETTERS = 8;
} // namespace

std::string kav_random_letters(size_t count)
{
  std::uniform_int_distribution<int> letter(0, 25);
  std::string out(count, 'a');
  for (char &c : out)
    c = char('a' + letter(generator()));
  return out;
}

int32_t kav_random_int()
{
  std::uniform_int_distribution<int32_t> any(0, INT32_MAX);
  return any(generator());
}

KavReplacingWriter::~KavReplacingWriter() { discard(); }

void KavReplacingWriter::discard()
{
  if (fd >= 0)
    ::close(fd);
  fd = -1;
  if (!temp.empty())
    ::unlink(temp.c_str());
  temp.clear();
}

int KavReplacingWriter::open(const KavPath &path)
{
  discard();
  target = path.str();
  struct stat st;
  if (lstat(target.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
  {
    // Writing through a link used to change the file it names; keep that,
    // rather than putting a plain file in the link's place.
    if (char *real = realpath(target.c_str(), nullptr))
    {
      target = real;
      free(real);
    }
  }
  const bool replacing = stat(target.c_str(), &st) == 0;
  const size_t slash = target.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
  // Named after the target, so its next save finds what a killed one left.
  std::string prefix = "." + target.substr(slash == std::string::npos ? 0 : slash + 1) + TEMP_MARK;
  if (prefix.size() + TEMP_LETTERS > NAME_MAX)
    prefix = TEMP_MARK;
  else
    remove_stale_temp_files(target.c_str(), prefix.c_str(), TEMP_LETTERS);
  for (int tries = 0; tries < MAX_TEMP_NAME_TRIES; tries++)
  {
    temp = folder + prefix + kav_random_letters(TEMP_LETTERS);
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0)
      break;
    const int err = errno;
    temp.clear();
    if (err != EEXIST)
      return err;
  }
  if (fd < 0)
    return EEXIST;
  hold_temp_file(fd);
  // Best effort: the content matters more than keeping the old mode.
  if (replacing && S_ISREG(st.st_mode))
    (void)fchmod(fd, st.st_mode & 07777);
  return 0;
}

int KavReplacingWriter::write(const void *data, size_t size)
{
  if (fd < 0)
    return EBADF;
  return kav_fd_write_all(fd, data, size);
}

int KavReplacingWriter::commit()
{
  if (fd < 0)
    return EBADF;
  int err = 0;
  if (fsync(fd) != 0)
    err = errno;
  const int closing = fd;
  fd = -1;
  if (::close(closing) != 0 && !err)
    err = errno;
  if (!err && rename(temp.c_str(), target.c_str()) != 0)
    err = errno;
  if (!err)
    temp.clear();
  discard();
  return err;
}
