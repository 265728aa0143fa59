// The settings file's system part on Linux: opening it without waiting, and the rename that
// takes a saved file's place.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/settings_file.h"

namespace varnel2 {
namespace {

class SystemFileSystem : public SettingsFileSystem {
 public:
  int Rename(const std::string& from, const std::string& to) override {
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
  }
};

}  // namespace

SettingsFileSystem& SystemSettingsFileSystem() {
  static SystemFileSystem files;
  return files;
}

bool SettingsFileReader::Open(const std::string& path) {
  path_ = path;
  // Never waits: a FIFO, which would hold the start-up until some writer came, counts as a file
  // that cannot be opened, and so does a device (/dev/zero would be read for ever). A directory
  // is let through: its read fails, and that is reported.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat status;
  if (::fstat(fd, &status) != 0 || !(S_ISREG(status.st_mode) || S_ISDIR(status.st_mode))) {
    ::close(fd);
    return false;
  }
  file_ = ::fdopen(fd, "rb");
  if (file_ == nullptr) ::close(fd);
  return file_ != nullptr;
}

}  // namespace varnel2
