// Output files on Linux: a plain file replaced in one step or refused, anything else written in
// place.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iterator>

#include "cli/messages.h"
#include "cli/output_file.h"
#include "common/write_all.h"

namespace varnel2::cli {
namespace {

// The signals that end the program by default and can be caught: each first removes the new
// file, then ends the program as it would have.
constexpr int kEndingSignals[] = {SIGHUP,  SIGINT,  SIGQUIT, SIGTERM,   SIGALRM, SIGUSR1,
                                  SIGUSR2, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGPIPE};

// The new file for the handler: written and cleared only while the signals are blocked.
char new_file_path[PATH_MAX];
volatile std::sig_atomic_t new_file_exists = 0;

void RemoveNewFileAndEnd(int signal_number) {
  if (new_file_exists != 0) ::unlink(new_file_path);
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

// The hidden new file beside the target, removed on every end that can be caught: by the
// caller on an error, by the handler on a signal. A signal that the program ignores or handles
// itself keeps its own handling.
class NewFile {
 public:
  NewFile() {
    sigemptyset(&signals_);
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
    for (size_t i = 0; i < std::size(kEndingSignals); ++i) {
      if (installed_[i]) ::sigaction(kEndingSignals[i], &previous_[i], nullptr);
    }
  }
  NewFile(const NewFile&) = delete;
  NewFile& operator=(const NewFile&) = delete;

  // Creates it from a mkstemp template; its descriptor, or -1 with errno set.
  int Create(const std::string& path_template) {
    if (path_template.size() >= sizeof new_file_path) {
      errno = ENAMETOOLONG;
      return -1;
    }
    const SignalsBlocked blocked(signals_);
    std::memcpy(new_file_path, path_template.c_str(), path_template.size() + 1);
    const int fd = ::mkstemp(new_file_path);
    if (fd >= 0) new_file_exists = 1;
    return fd;
  }

  // Renames it over target in one step; 0, or the errno of the failure (it is then removed).
  int RenameOver(const std::string& target) {
    const SignalsBlocked blocked(signals_);
    const int error = ::rename(new_file_path, target.c_str()) == 0 ? 0 : errno;
    if (error != 0) ::unlink(new_file_path);
    new_file_exists = 0;
    return error;
  }

  void Remove() {
    const SignalsBlocked blocked(signals_);
    if (new_file_exists != 0) ::unlink(new_file_path);
    new_file_exists = 0;
  }

 private:
  sigset_t signals_;
  struct sigaction previous_[std::size(kEndingSignals)] = {};
  bool installed_[std::size(kEndingSignals)] = {};
};

// No write permission for anyone is a file the user keeps as it is, even where the system
// would let this user (root) write it.
bool HasWriteBit(const struct stat& status) {
  return (status.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) != 0;
}

// Empties the plain file open on fd and writes it there; closes fd.
std::string WriteThrough(int fd, const std::string& path, const std::string& content) {
  int error = ::ftruncate(fd, 0) == 0 ? WriteAll(fd, content) : errno;
  if (::close(fd) != 0 && error == 0) error = errno;
  return error == 0 ? std::string() : SystemError("cannot write", path, error);
}

// Writes a new file beside path and renames it over path. old_fd, when not -1, is the old
// file open for writing, with old_status its state: the file is written through it instead
// when the folder takes no new file or the old one may not be replaced. Closes old_fd.
std::string WriteAndRename(const std::string& path, const std::string& content, int old_fd,
                           const struct stat& old_status) {
  namespace fs = std::filesystem;
  fs::path directory = fs::path(path).parent_path();
  if (directory.empty()) directory = ".";
  // Hidden, beside the file, so that the rename stays within one file system.
  std::string name = ".";
  name += fs::path(path).filename().string();
  name += ".varnel2ctl-tmp-XXXXXX";
  NewFile new_file;
  const int fd = new_file.Create((directory / name).string());
  if (fd < 0) {
    const int error = errno;
    if (old_fd >= 0 && (error == EACCES || error == EPERM || error == EROFS)) {
      return WriteThrough(old_fd, path, content);
    }
    if (old_fd >= 0) ::close(old_fd);
    return SystemError("cannot open", path, error);
  }
  if (old_fd >= 0) {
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
  if (error != 0) {
    new_file.Remove();
    if (old_fd >= 0) ::close(old_fd);
    return SystemError("cannot write", path, error);
  }
  error = new_file.RenameOver(path);
  // Not allowed to replace it (someone else's file in a sticky folder) but allowed to write it.
  if (old_fd >= 0 && (error == EACCES || error == EPERM)) {
    return WriteThrough(old_fd, path, content);
  }
  if (old_fd >= 0) ::close(old_fd);
  return error == 0 ? std::string() : SystemError("cannot write", path, error);
}

}  // namespace

std::string WriteOutputFile(const std::string& path, const std::string& content) {
  struct stat status;
  if (::lstat(path.c_str(), &status) != 0) {
    if (errno != ENOENT) return SystemError("cannot open", path, errno);
    return WriteAndRename(path, content, -1, status);
  }
  if (S_ISLNK(status.st_mode)) {
    // The link is the user's: written where it leads, but never into a plain file that they
    // keep read-only.
    struct stat target;
    if (::stat(path.c_str(), &target) == 0 && S_ISREG(target.st_mode) && !HasWriteBit(target)) {
      return SystemError("cannot open", path, EACCES);
    }
    return WriteInPlace(path, content);
  }
  if (!S_ISREG(status.st_mode)) return WriteInPlace(path, content);
  if (!HasWriteBit(status)) return SystemError("cannot open", path, EACCES);
  // Opened for writing, so that every rule of the system (permissions, access lists, a
  // read-only mount) is asked, but changed only once the content is ready.
  const int fd = ::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return SystemError("cannot open", path, errno);
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    // Replaced by something else since the look: that is written as it is.
    ::close(fd);
    return WriteInPlace(path, content);
  }
  // A rename would leave the file's other names with the old content.
  if (status.st_nlink > 1) return WriteThrough(fd, path, content);
  return WriteAndRename(path, content, fd, status);
}

}  // namespace varnel2::cli
