// Image files on Linux: opened without ever waiting.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "upload/image_file.h"
#include "upload/upload.h"

namespace varnel2 {

std::FILE* OpenImageFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat status;
  if (::fstat(fd, &status) != 0) {
    const int error = errno;
    ::close(fd);
    throw ImageReadError(path, std::strerror(error));
  }
  if (!S_ISREG(status.st_mode) && !S_ISCHR(status.st_mode)) {
    ::close(fd);
    const std::string why = S_ISDIR(status.st_mode) ? std::strerror(EISDIR)
                                                    : "not a regular file or a character device";
    throw ImageReadError(path, why);
  }
  std::FILE* file = ::fdopen(fd, "rb");
  if (file == nullptr) {
    const int error = errno;
    ::close(fd);
    errno = error;
  }
  return file;
}

}  // namespace varnel2
