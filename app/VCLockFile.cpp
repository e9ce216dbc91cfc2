#include "app/VCLockFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/text/tqUnicode.h"

namespace {

// Another owner may delete the file between our open and our lock (it
// unlinks while it still holds the lock); a few more tries then find the
// name free or held by a live owner.
constexpr int kLockAttempts = 8;
const char kLockContent[] = "test";

bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

bool TLockFile::Acquire(const String& path) {
  Release();
  const std::string os = UnicodeToUtf8(path);
  for (int attempt = 0; attempt < kLockAttempts; ++attempt) {
    // No link is followed: a link placed at the lock's name would make us
    // truncate whatever it points to.
    const int fd = ::open(os.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
      Error_ = errno;
      return false;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      Error_ = errno;
      ::close(fd);
      return false;
    }
    // The lock counts only when the name still names the file we locked.
    struct stat opened {}, named {};
    if (::fstat(fd, &opened) != 0 || ::lstat(os.c_str(), &named) != 0 || opened.st_dev != named.st_dev ||
        opened.st_ino != named.st_ino) {
      ::close(fd);
      continue;
    }
    if (::ftruncate(fd, 0) != 0 || !WriteAll(fd, kLockContent, sizeof kLockContent - 1)) {
      Error_ = errno;
      ::unlink(os.c_str());
      ::close(fd);
      return false;
    }
    Fd_ = fd;
    Path_ = os;
    Error_ = 0;
    return true;
  }
  Error_ = EAGAIN;
  return false;
}

void TLockFile::Release() {
  if (Fd_ < 0) return;
  ::unlink(Path_.c_str());
  ::close(Fd_);
  Fd_ = -1;
  Path_.clear();
}
