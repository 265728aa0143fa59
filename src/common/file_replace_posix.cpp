// Replacing files on Linux: a new file made beside the old one in the same folder (reached
// through the folder's descriptor, so that the folder cannot be swapped under us), written,
// synced and renamed over the old one.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <optional>
#include <random>
#include <system_error>

#include "common/file_replace.h"
#include "common/write_all.h"

namespace varnel2 {
namespace {

// The signals that end the program by default and can be caught: each first removes the new
// file, then ends the program as it would have.
constexpr int kEndingSignals[] = {SIGHUP,  SIGINT,  SIGQUIT, SIGTERM,   SIGALRM, SIGUSR1,
                                  SIGUSR2, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGPIPE};

// The new file for the handler: set and cleared only while the signals are blocked.
int new_file_folder = -1;
char new_file_name[NAME_MAX + 1];
volatile std::sig_atomic_t new_file_exists = 0;

void RemoveNewFileAndEnd(int signal_number) {
  if (new_file_exists != 0) ::unlinkat(new_file_folder, new_file_name, 0);
  struct sigaction default_action = {};
  default_action.sa_handler = SIG_DFL;
  sigemptyset(&default_action.sa_mask);
  ::sigaction(signal_number, &default_action, nullptr);
  // Blocked while the handler runs: it ends the program as soon as the handler returns.
  ::raise(signal_number);
}

// Blocks the signals for its lifetime.
class SignalsBlocked {
 public:
  explicit SignalsBlocked(const sigset_t& blocked) {
    ::pthread_sigmask(SIG_BLOCK, &blocked, &previous_);
  }
  ~SignalsBlocked() { ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
  SignalsBlocked(const SignalsBlocked&) = delete;
  SignalsBlocked& operator=(const SignalsBlocked&) = delete;

 private:
  sigset_t previous_;
};

std::string Reason(int error) { return std::strerror(error); }

ReplaceResult Result(ReplaceResult::Outcome outcome, ReplaceResult::Step step = {}, int error = 0) {
  ReplaceResult result;
  result.outcome = outcome;
  result.step = step;
  result.error = error;
  if (error != 0) result.reason = Reason(error);
  return result;
}

ReplaceResult Failed(ReplaceResult::Step step, int error) {
  return Result(ReplaceResult::Outcome::kFailed, step, error);
}

ReplaceResult Refused(int error, const char* reason = nullptr) {
  ReplaceResult result =
      Result(ReplaceResult::Outcome::kRefused, ReplaceResult::Step::kOpen, error);
  if (reason != nullptr) result.reason = reason;
  return result;
}

constexpr char kLinkReason[] = "it is a symbolic link";
constexpr char kNotPlainReason[] = "not a regular file";

// The hidden new file beside the target, removed on every end that can be caught: on an error
// by the code, on a signal (when the policy asks) by the handler. A signal that the program
// ignores or handles itself keeps its own handling.
class NewFile {
 public:
  NewFile(int folder, bool on_signal) : folder_(folder), on_signal_(on_signal) {
    sigemptyset(&signals_);
    if (!on_signal_) return;
    for (const int signal_number : kEndingSignals) sigaddset(&signals_, signal_number);
    struct sigaction action = {};
    action.sa_handler = RemoveNewFileAndEnd;
    action.sa_mask = signals_;
    for (size_t i = 0; i < std::size(kEndingSignals); ++i) {
      ::sigaction(kEndingSignals[i], nullptr, &previous_[i]);
      installed_[i] = (previous_[i].sa_flags & SA_SIGINFO) == 0 &&
                      previous_[i].sa_handler == SIG_DFL &&
                      ::sigaction(kEndingSignals[i], &action, nullptr) == 0;
    }
  }
  ~NewFile() {
    Remove();
    if (!on_signal_) return;
    for (size_t i = 0; i < std::size(kEndingSignals); ++i) {
      if (installed_[i]) ::sigaction(kEndingSignals[i], &previous_[i], nullptr);
    }
  }
  NewFile(const NewFile&) = delete;
  NewFile& operator=(const NewFile&) = delete;

  // Makes it under a name of the stem and six random letters that no entry has; its
  // descriptor, or -1 with errno set. Created as any new file is (0666 less the umask and
  // what the folder's default access list takes away), never through a link.
  int Create(const std::string& stem) {
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
      std::string name = stem;
      for (int i = 0; i < 6; ++i) name += kLetters[random() % (sizeof kLetters - 1)];
      const SignalsBlocked blocked(signals_);
      const int fd =
          ::openat(folder_, name.c_str(),
                   O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0666);
      if (fd >= 0) {
        name_ = name;
        exists_ = true;
        if (on_signal_) {
          new_file_folder = folder_;
          std::memcpy(new_file_name, name.c_str(), name.size() + 1);
          new_file_exists = 1;
        }
        return fd;
      }
      if (errno != EEXIST) return -1;
    }
    errno = EEXIST;
    return -1;
  }

  const std::string& name() const { return name_; }

  // Renames it over the target in one step with `rename` (from, to: paths), or the system's;
  // 0, or the errno of the failure (it is then removed).
  int RenameOver(const std::string& target, const std::string& folder_path,
                 const ReplacePolicy& policy) {
    const SignalsBlocked blocked(signals_);
    int error = 0;
    if (policy.rename) {
      error = policy.rename(folder_path + "/" + name_, folder_path + "/" + target);
    } else if (::renameat(folder_, name_.c_str(), folder_, target.c_str()) != 0) {
      error = errno;
    }
    if (error == 0) Forget();
    return error;
  }

  void Remove() {
    const SignalsBlocked blocked(signals_);
    if (exists_) ::unlinkat(folder_, name_.c_str(), 0);
    Forget();
  }

 private:
  void Forget() {
    exists_ = false;
    if (on_signal_) new_file_exists = 0;
  }

  int folder_;
  bool on_signal_;
  std::string name_;
  bool exists_ = false;
  sigset_t signals_;
  struct sigaction previous_[std::size(kEndingSignals)] = {};
  bool installed_[std::size(kEndingSignals)] = {};
};

// No write permission for anyone is a file the user keeps as it is, even where the system
// would let this user (root) write it.
bool HasWriteBit(const struct stat& status) {
  return (status.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) != 0;
}

bool IsClosedFolderError(int error) { return error == EACCES || error == EPERM || error == EROFS; }

// Writes content through fd and syncs it when asked; closes fd.
ReplaceResult WriteAndClose(int fd, std::string_view content, bool sync) {
  int error = WriteAll(fd, content);
  if (error == 0 && sync && ::fsync(fd) != 0) error = errno;
  if (error != 0) {
    ::close(fd);
    return Failed(ReplaceResult::Step::kWrite, error);
  }
  if (::close(fd) != 0) return Failed(ReplaceResult::Step::kClose, errno);
  return Result(ReplaceResult::Outcome::kWrittenInPlace);
}

// Empties the plain file open on fd and writes it there; closes fd.
ReplaceResult WriteThrough(int fd, std::string_view content, bool sync) {
  if (::ftruncate(fd, 0) != 0) {
    const int error = errno;
    ::close(fd);
    return Failed(ReplaceResult::Step::kWrite, error);
  }
  return WriteAndClose(fd, content, sync);
}

// Writes the entry where it is, following what it is (a link, a device, a FIFO, which may wait
// for a reader as the user asked), created when missing; nothing is synced.
ReplaceResult WriteInPlace(int folder, const std::string& name, std::string_view content) {
  const int fd =
      ::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOCTTY | O_CLOEXEC, 0666);
  if (fd < 0) return Failed(ReplaceResult::Step::kOpen, errno);
  return WriteAndClose(fd, content, false);
}

// The new file's name: ".NAME.TAG-" and room for six letters, within the folder's limit.
std::string TempStem(int folder, const std::string& name, const std::string& tag) {
  long limit = ::fpathconf(folder, _PC_NAME_MAX);
  if (limit <= 0) limit = NAME_MAX;
  // Appended piece by piece: g++ 12 warns falsely on "." + std::string(...).
  std::string suffix = ".";
  suffix.append(tag).append("-");
  const size_t room = static_cast<size_t>(limit) > suffix.size() + 7
                          ? static_cast<size_t>(limit) - suffix.size() - 7
                          : 0;
  std::string stem = ".";
  stem.append(name, 0, std::min(name.size(), room)).append(suffix);
  return stem;
}

// Writes a new file beside the entry and renames it over the entry. old_fd, when not -1, is
// the old plain file open for writing, with old_status its state; closes it.
ReplaceResult WriteAndRename(int folder, const std::string& folder_path, const std::string& name,
                             std::string_view content, const ReplacePolicy& policy, int old_fd,
                             const struct stat& old_status) {
  NewFile new_file(folder, policy.remove_on_signal);
  const int fd = new_file.Create(TempStem(folder, name, policy.temp_tag));
  if (fd < 0) {
    const int error = errno;
    if (old_fd >= 0 && policy.in_place_when_folder_is_closed && IsClosedFolderError(error)) {
      return WriteThrough(old_fd, content, policy.sync_file);
    }
    if (old_fd >= 0) ::close(old_fd);
    return Failed(ReplaceResult::Step::kOpen, error);
  }
  if (old_fd >= 0) {
    // Best effort: a user may not be allowed to give the file to its old owner; it then
    // belongs to whoever wrote it.
    if (::fchown(fd, old_status.st_uid, old_status.st_gid) != 0) {
    }
    ::fchmod(fd, old_status.st_mode & 07777);
  }
  int error = WriteAll(fd, content);
  ReplaceResult::Step step = ReplaceResult::Step::kWrite;
  if (error == 0 && policy.sync_file && ::fsync(fd) != 0) error = errno;
  if (::close(fd) != 0 && error == 0) {
    error = errno;
    step = ReplaceResult::Step::kClose;
  }
  if (error != 0) {
    new_file.Remove();
    if (old_fd >= 0) ::close(old_fd);
    return Failed(step, error);
  }
  error = new_file.RenameOver(name, folder_path, policy);
  if (error != 0) {
    new_file.Remove();
    if (old_fd >= 0 && policy.in_place_when_not_replaceable &&
        (error == EACCES || error == EPERM)) {
      return WriteThrough(old_fd, content, policy.sync_file);
    }
    if (old_fd >= 0) ::close(old_fd);
    return Failed(ReplaceResult::Step::kReplace, error);
  }
  if (old_fd >= 0) ::close(old_fd);
  // The rename itself made durable; a failure here leaves a complete file either way.
  if (policy.sync_folder) ::fsync(folder);
  return Result(ReplaceResult::Outcome::kReplaced);
}

// The entry in the folder open on `folder`, as the policy says; its links are looked at
// without being followed.
ReplaceResult ReplaceAt(int folder, const std::string& folder_path, const std::string& name,
                        std::string_view content, const ReplacePolicy& policy) {
  struct stat status;
  if (::fstatat(folder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno != ENOENT) return Failed(ReplaceResult::Step::kOpen, errno);
    return WriteAndRename(folder, folder_path, name, content, policy, -1, status);
  }
  if (S_ISLNK(status.st_mode)) {
    if (policy.links != ReplacePolicy::Links::kWriteThrough) return Refused(ELOOP, kLinkReason);
    struct stat target;
    if (policy.refuse_read_only && ::fstatat(folder, name.c_str(), &target, 0) == 0 &&
        S_ISREG(target.st_mode) && !HasWriteBit(target)) {
      return Refused(EACCES);
    }
    return WriteInPlace(folder, name, content);
  }
  if (S_ISDIR(status.st_mode)) return Refused(EISDIR, "not a regular file (a folder)");
  if (!S_ISREG(status.st_mode)) {
    return policy.others_in_place ? WriteInPlace(folder, name, content)
                                  : Refused(EINVAL, kNotPlainReason);
  }
  if (policy.refuse_read_only && !HasWriteBit(status)) return Refused(EACCES);
  // Opened for writing, so that every rule of the system (permissions, access lists, a
  // read-only mount) is asked, but changed only once the content is ready. A file that may
  // not be written is refused only when the policy keeps read-only files.
  const int fd =
      ::openat(folder, name.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    if (policy.refuse_read_only) return Refused(errno);
    return WriteAndRename(folder, folder_path, name, content, policy, -1, status);
  }
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    // Replaced by something else since the look.
    ::close(fd);
    return policy.others_in_place ? WriteInPlace(folder, name, content)
                                  : Refused(EINVAL, kNotPlainReason);
  }
  if (status.st_nlink > 1 && policy.hard_links_in_place) {
    return WriteThrough(fd, content, policy.sync_file);
  }
  return WriteAndRename(folder, folder_path, name, content, policy, fd, status);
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

}  // namespace

ReplaceResult ReplaceWholeFile(const std::string& path, std::string_view content,
                               const ReplacePolicy& policy) {
  namespace fs = std::filesystem;
  std::string target = path;
  if (policy.links == ReplacePolicy::Links::kReplaceTarget) {
    const std::optional<std::string> followed = FollowLinks(path);
    if (!followed) return Refused(ELOOP, kLinkReason);
    target = *followed;
  }
  const fs::path as_path(target);
  const std::string name = as_path.filename().string();
  if (name.empty() || name == "." || name == "..") {
    // A folder's own name ("out/", ".."): what it is decides.
    return ReplaceAt(AT_FDCWD, ".", target, content, policy);
  }
  const std::string folder_path =
      as_path.parent_path().empty() ? std::string(".") : as_path.parent_path().string();
  const int folder = ::open(folder_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) return Failed(ReplaceResult::Step::kOpen, errno);
  ReplaceResult result = ReplaceAt(folder, folder_path, name, content, policy);
  ::close(folder);
  return result;
}

struct UntrustedFolder::Handle {
  explicit Handle(int descriptor) : fd(descriptor) {}
  ~Handle() { ::close(fd); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  int fd;
};

UntrustedFolder::UntrustedFolder(std::string path, std::unique_ptr<Handle> handle)
    : path_(std::move(path)), handle_(std::move(handle)) {}

UntrustedFolder::~UntrustedFolder() = default;

std::unique_ptr<UntrustedFolder> UntrustedFolder::Open(const std::string& path, bool create,
                                                       int* error) {
  if (create) {
    std::error_code ignored;
    std::filesystem::create_directories(path, ignored);
  }
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    *error = errno;
    return nullptr;
  }
  return std::unique_ptr<UntrustedFolder>(new UntrustedFolder(path, std::make_unique<Handle>(fd)));
}

std::unique_ptr<UntrustedFolder> UntrustedFolder::Folder(std::string_view name, bool create,
                                                         int* error) const {
  const std::string entry(name);
  if (create && ::mkdirat(handle_->fd, entry.c_str(), 0777) != 0 && errno != EEXIST) {
    *error = errno;
    return nullptr;
  }
  const int fd =
      ::openat(handle_->fd, entry.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    *error = errno;
    // A link to a folder is refused as ENOTDIR; it is said as what it is.
    struct stat status;
    if (*error == ENOTDIR &&
        ::fstatat(handle_->fd, entry.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISLNK(status.st_mode)) {
      *error = ELOOP;
    }
    return nullptr;
  }
  return std::unique_ptr<UntrustedFolder>(
      new UntrustedFolder(path_ + "/" + entry, std::make_unique<Handle>(fd)));
}

UntrustedFolder::Read UntrustedFolder::ReadFile(std::string_view name, size_t max_bytes) const {
  Read read;
  const std::string entry(name);
  // Never waits: a FIFO or a device put in the file's place is refused once opened, before
  // anything is read.
  const int fd = ::openat(handle_->fd, entry.c_str(),
                          O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    struct stat status;
    if (error == ENOENT) {
      read.status = Read::Status::kMissing;
    } else if (error == ELOOP ||
               (::fstatat(handle_->fd, entry.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
                S_ISLNK(status.st_mode))) {
      read.status = Read::Status::kRefused;
      read.why = kLinkReason;
    } else {
      read.status = Read::Status::kFailed;
      read.why = Reason(error);
    }
    return read;
  }
  struct stat status;
  if (::fstat(fd, &status) != 0) {
    read.status = Read::Status::kFailed;
    read.why = Reason(errno);
  } else if (!S_ISREG(status.st_mode)) {
    read.status = Read::Status::kRefused;
    read.why = S_ISDIR(status.st_mode)    ? "not a regular file (a folder)"
               : S_ISFIFO(status.st_mode) ? "not a regular file (a FIFO)"
               : S_ISSOCK(status.st_mode) ? "not a regular file (a socket)"
                                          : "not a regular file (a device)";
  } else if (static_cast<uintmax_t>(status.st_size) > max_bytes) {
    read.status = Read::Status::kRefused;
    read.why = "larger than any such file";
  } else {
    // Read one byte past the limit, in case the file grows while it is read.
    std::string content(max_bytes + 1, '\0');
    size_t done = 0;
    int error = 0;
    while (done < content.size()) {
      const ssize_t got = ::read(fd, content.data() + done, content.size() - done);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) error = errno;
      if (got <= 0) break;
      done += static_cast<size_t>(got);
    }
    if (error != 0) {
      read.status = Read::Status::kFailed;
      read.why = Reason(error);
    } else if (done > max_bytes) {
      read.status = Read::Status::kRefused;
      read.why = "larger than any such file";
    } else {
      content.resize(done);
      read.status = Read::Status::kRead;
      read.content = std::move(content);
    }
  }
  ::close(fd);
  return read;
}

std::string UntrustedFolder::Stamp(std::string_view name) const {
  struct stat status;
  if (::fstatat(handle_->fd, std::string(name).c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
    return {};
  }
  return std::to_string(status.st_dev) + ":" + std::to_string(status.st_ino) + ":" +
         std::to_string(status.st_mode) + ":" + std::to_string(status.st_size) + ":" +
         std::to_string(status.st_mtim.tv_sec) + "." + std::to_string(status.st_mtim.tv_nsec) +
         ":" + std::to_string(status.st_ctim.tv_sec) + "." + std::to_string(status.st_ctim.tv_nsec);
}

std::optional<std::vector<std::string>> UntrustedFolder::Names() const {
  // A descriptor of its own: closedir closes the one it lists.
  const int fd = ::openat(handle_->fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  DIR* const listing = ::fdopendir(fd);
  if (listing == nullptr) {
    ::close(fd);
    return std::nullopt;
  }
  std::vector<std::string> names;
  errno = 0;
  while (const dirent* entry = ::readdir(listing)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
    errno = 0;
  }
  const bool complete = errno == 0;
  ::closedir(listing);
  if (!complete) return std::nullopt;
  return names;
}

ReplaceResult UntrustedFolder::Replace(std::string_view name, std::string_view content,
                                       const ReplacePolicy& policy) const {
  ReplacePolicy untrusted = policy;
  untrusted.links = ReplacePolicy::Links::kRefuse;
  return ReplaceAt(handle_->fd, path_, std::string(name), content, untrusted);
}

}  // namespace varnel2
