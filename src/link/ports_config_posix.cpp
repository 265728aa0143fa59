// The ports file and the COMn names as Linux reaches them: device paths, VARNEL2_COMn and the
// file under the XDG config folder.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "link/ports_config.h"

namespace varnel2 {
namespace {

const char* FileKind(mode_t mode) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a regular file";
}

// Why a path that does not resolve is more than missing: the deepest part of it that exists is
// a symbolic link that leads nowhere ("dangling symbolic link to /media/usb/ports.conf"). Empty
// when the path is simply missing.
std::string DanglingLink(const std::string& path) {
  std::string part = path;
  for (;;) {
    struct stat status;
    if (::lstat(part.c_str(), &status) == 0) {
      if (!S_ISLNK(status.st_mode) || ::stat(part.c_str(), &status) == 0) return {};
      std::string target(4096, '\0');
      const ssize_t length = ::readlink(part.c_str(), target.data(), target.size());
      target.resize(length > 0 ? static_cast<size_t>(length) : 0);
      return (part == path ? std::string() : part + " is a ") + "dangling symbolic link to " +
             target;
    }
    const size_t slash = part.rfind('/');
    if (slash == std::string::npos || slash == 0) return {};
    part.resize(slash);
  }
}

}  // namespace

PortsConfig LoadPortsConfig() {
  const std::string directory = ConfigDirectory();
  if (directory.empty()) return {};
  const std::string file = directory + "/ports.conf";
  PortsConfig unread;
  unread.file = file;
  const auto refuse = [&](const std::string& why) {
    unread.unreadable = file + ": " + why;
    unread.errors.push_back(unread.unreadable);
    return unread;
  };
  // Looked at before it is opened: opening a FIFO would wait for a writer, and opening a
  // terminal device could change its lines.
  struct stat status;
  if (::stat(file.c_str(), &status) != 0) {
    const int error = errno;
    if (error == ELOOP) return refuse("cannot be read: symbolic link loop");
    if (error == ENOENT) {
      // A link into a disk that is not mounted is a file that is there but cannot be read.
      if (const std::string dangling = DanglingLink(file); !dangling.empty()) {
        return refuse("cannot be read: " + dangling);
      }
    }
    // No file, or a config folder that is a plain file, is the usual case: nothing is mapped.
    if (error == ENOENT || error == ENOTDIR) return unread;
    return refuse(std::string("cannot be read: ") + std::strerror(error));
  }
  if (!S_ISREG(status.st_mode))
    return refuse(std::string("not read: it is ") + FileKind(status.st_mode));
  const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return refuse(std::string("cannot be read: ") + std::strerror(errno));
  // It may have been replaced since the look.
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    ::close(fd);
    return refuse(std::string("not read: it is ") + FileKind(status.st_mode));
  }
  std::string content(kPortsFileMaxBytes + 1, '\0');
  size_t length = 0;
  while (length < content.size()) {
    const ssize_t count = ::read(fd, content.data() + length, content.size() - length);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) {
      const int error = errno;
      ::close(fd);
      return refuse(std::string("cannot be read: ") + std::strerror(error));
    }
    if (count == 0) break;
    length += static_cast<size_t>(count);
  }
  ::close(fd);
  if (length > kPortsFileMaxBytes) {
    return refuse("not read: it is larger than " + std::to_string(kPortsFileMaxBytes / 1024) +
                  " KiB");
  }
  content.resize(length);
  return ParsePortsConfig(content, file);
}

ResolvedPort ResolveSerialPort(std::string_view device_name, const PortsConfig& config) {
  const int number = ComPortNumber(device_name);
  if (number == 0) return {};
  const std::string variable = "VARNEL2_COM" + std::to_string(number);
  if (const char* mapped = std::getenv(variable.c_str()); mapped != nullptr && *mapped != '\0') {
    return {mapped, PortSource::kEnvironment, {}};
  }
  if (std::optional<ResolvedPort> answer = PortsFileAnswer(config, number)) return *answer;
  return {"/dev/ttyS" + std::to_string(number - 1), PortSource::kDefault, {}};
}

// Linux names a serial port by its device path, which ParseLink takes as it is.
std::string SystemSerialDevice(std::string_view /*name*/) { return {}; }

std::optional<std::string> PortsFileDevice(std::string_view value) {
  if (value.empty() || value.front() != '/') return std::nullopt;
  return std::string(value);
}

const char kPortsFileDeviceWanted[] = "a device path starting with /";
const char kPortsFileDeviceAdvice[] = "";

}  // namespace varnel2
