// Output files on Linux: a plain file is replaced in one step, anything else written in place.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "cli/messages.h"
#include "cli/output_file.h"
#include "common/write_all.h"

namespace varnel2::cli {

std::string WriteFileSafely(const std::string& path, const std::string& content) {
  namespace fs = std::filesystem;
  struct stat old_status;
  const bool exists = ::lstat(path.c_str(), &old_status) == 0;
  if (exists && !S_ISREG(old_status.st_mode)) return WriteInPlace(path, content);

  fs::path directory = fs::path(path).parent_path();
  if (directory.empty()) directory = ".";
  // Hidden, beside the file, so that the rename stays within one file system.
  std::string temp_name = ".";
  temp_name += fs::path(path).filename().string();
  temp_name += ".XXXXXX";
  std::string temp_path = (directory / temp_name).string();
  const int fd = ::mkstemp(temp_path.data());
  if (fd < 0) {
    const int error = errno;
    if (exists && (error == EACCES || error == EPERM || error == EROFS)) {
      return WriteInPlace(path, content);
    }
    return SystemError("cannot open", path, error);
  }
  if (exists) {
    // Best effort: a user may not be allowed to give the file to its old owner.
    if (::fchown(fd, old_status.st_uid, old_status.st_gid) != 0) {
      // It then belongs to whoever wrote it.
    }
    ::fchmod(fd, old_status.st_mode & 07777);
  } else {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, 0666 & ~mask);
  }
  int error = WriteAll(fd, content);
  if (error == 0 && ::fsync(fd) != 0) error = errno;
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error == 0 && ::rename(temp_path.c_str(), path.c_str()) != 0) error = errno;
  if (error != 0) {
    ::unlink(temp_path.c_str());
    return SystemError("cannot write", path, error);
  }
  return {};
}

}  // namespace varnel2::cli
