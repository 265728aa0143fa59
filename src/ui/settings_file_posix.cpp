// The settings file's system part on Linux: opening it without waiting, and saving it through
// a new file renamed over the old one.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <stdexcept>

#include "common/write_all.h"
#include "ui/settings_file.h"

namespace varnel2 {
namespace {

// Closes and removes the half-written new file; the old file was never touched.
[[noreturn]] void AbandonNewFile(int fd, const std::string& temp_path, const std::string& what,
                                 const std::string& path, int error) {
  if (fd >= 0) ::close(fd);
  ::unlink(temp_path.c_str());
  throw std::runtime_error(SettingsFileError(what, path, error));
}

bool IsReadOnly(const std::string& path, const struct stat& status) {
  // No write bit at all counts as read-only even for a user whom the system would let write.
  return (status.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0 || ::access(path.c_str(), W_OK) != 0;
}

// The file a chain of symbolic links ends at, which need not exist yet: writing through a
// dangling link creates its target. Nothing for a chain that never ends.
std::optional<std::string> FollowLinks(std::string path) {
  namespace fs = std::filesystem;
  constexpr int kMaxLinks = 40;  // as the system's own lookups allow
  for (int links = 0; links <= kMaxLinks; ++links) {
    struct stat status;
    if (::lstat(path.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) return path;
    std::string target(static_cast<size_t>(std::max<off_t>(status.st_size, 255)) + 1, '\0');
    const ssize_t length = ::readlink(path.c_str(), target.data(), target.size());
    if (length <= 0 || static_cast<size_t>(length) >= target.size()) return std::nullopt;
    target.resize(static_cast<size_t>(length));
    const fs::path next(target);
    path = next.is_absolute() ? next.string() : (fs::path(path).parent_path() / next).string();
  }
  return std::nullopt;
}

// Truncates the file and writes it where it is, as the only way left to save it. A write,
// sync or close error leaves it incomplete and throws; a file that does not open for writing
// is left alone.
SaveOutcome SaveInPlace(const std::string& target, const std::string& path,
                        const std::string& content) {
  const int fd = ::open(target.c_str(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return SaveOutcome::kNotSaved;
  int error = WriteAll(fd, content);
  if (error == 0 && ::fsync(fd) != 0) error = errno;
  if (error != 0) {
    ::close(fd);
    throw std::runtime_error(SettingsFileError("Could not write", path, error));
  }
  if (::close(fd) != 0) throw std::runtime_error(SettingsFileError("Could not close", path, errno));
  return SaveOutcome::kSaved;
}

class SystemFileSystem : public SettingsFileSystem {
 public:
  int Rename(const std::string& from, const std::string& to) override {
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
  }
};

mode_t NewFileMode() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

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

SaveOutcome SaveSettingsFile(const std::string& path, const SettingsLines& lines,
                             SettingsFileSystem& files) {
  namespace fs = std::filesystem;
  // A symbolic link stays a link: the file it points to is the one replaced, or created.
  const std::optional<std::string> followed = FollowLinks(path);
  if (!followed) return SaveOutcome::kNotSaved;
  const std::string& target = *followed;

  struct stat old_status;
  const bool exists = ::stat(target.c_str(), &old_status) == 0;
  if (exists && (!S_ISREG(old_status.st_mode) || IsReadOnly(target, old_status))) {
    return SaveOutcome::kNotSaved;
  }

  const std::string content = BuildSettingsFileContent(lines);
  fs::path directory = fs::path(target).parent_path();
  if (directory.empty()) directory = ".";
  // Hidden, beside the file, so that the rename stays within one file system.
  std::string temp_name = ".";
  temp_name += fs::path(target).filename().string();
  temp_name += ".XXXXXX";
  std::string temp_path = (directory / temp_name).string();
  const int fd = ::mkstemp(temp_path.data());
  if (fd < 0) {
    // A writable file in a directory that takes no new file: it can only be written in place.
    if (exists && (errno == EACCES || errno == EPERM)) return SaveInPlace(target, path, content);
    return SaveOutcome::kNotSaved;
  }

  if (exists) {
    // Best effort: a user who may replace the file may not be allowed to give it away.
    if (::fchown(fd, old_status.st_uid, old_status.st_gid) != 0) {
      // Not allowed to give the file away: it then belongs to whoever saved it.
    }
    ::fchmod(fd, old_status.st_mode & 07777);
  } else {
    ::fchmod(fd, NewFileMode());
  }

  if (const int error = WriteAll(fd, content); error != 0) {
    AbandonNewFile(fd, temp_path, "Could not write", path, error);
  }
  if (::fsync(fd) != 0) AbandonNewFile(fd, temp_path, "Could not write", path, errno);
  if (::close(fd) != 0) AbandonNewFile(-1, temp_path, "Could not close", path, errno);

  if (const int error = files.Rename(temp_path, target); error != 0) {
    // Not allowed to replace it (a sticky folder, say) counts as a file that cannot be
    // replaced, as a read-only one; any other failure (an I/O error, a full disk, a file
    // mounted over init.txt) leaves the old file but must not pass for a save.
    if (error == EACCES || error == EPERM) {
      ::unlink(temp_path.c_str());
      return SaveOutcome::kNotSaved;
    }
    AbandonNewFile(-1, temp_path, "Could not write", path, error);
  }
  // Make the rename itself durable; a failure here leaves a complete file either way.
  const int directory_fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY);
  if (directory_fd >= 0) {
    ::fsync(directory_fd);
    ::close(directory_fd);
  }
  return SaveOutcome::kSaved;
}

}  // namespace varnel2
