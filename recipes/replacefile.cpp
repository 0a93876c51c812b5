/*
 * Runs the steps under one error variable: the first failure is recorded, the remaining writing,
 * syncing and renaming are skipped, and the temporary file is unlinked before the throw.
 */
#include "recipes/replacefile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace replacefile {

namespace {

[[noreturn]] void ThrowWriteError(const std::string& path, int error) {
  throw std::runtime_error("Cannot write \"" + path + "\": " + std::strerror(error));
}

}  // namespace

void ReplaceFile(const std::string& path, std::string_view content) {
  std::string temp = path + ".XXXXXX";
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) ThrowWriteError(path, errno);
  // The umask can be read only by setting it, so the next call puts it back.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  int error = 0;
  auto check = [&error](bool ok) {
    if (!ok && error == 0) error = errno != 0 ? errno : EIO;
    return ok;
  };
  errno = 0;
  // mkstemp makes the file 0600; a umask of 022 turns that into 0644 here.
  check(::fchmod(fd, 0666 & ~mask) == 0);
  for (size_t done = 0; error == 0 && done < content.size();) {
    const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (check(n > 0)) done += size_t(n);
  }
  if (error == 0) check(::fsync(fd) == 0);
  // Closed even after a failure; check keeps the earlier error.
  check(::close(fd) == 0);
  if (error == 0) check(::rename(temp.c_str(), path.c_str()) == 0);
  if (error != 0) {
    ::unlink(temp.c_str());
    ThrowWriteError(path, error);
  }
}

}  // namespace replacefile
