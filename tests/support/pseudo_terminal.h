#pragma once

// A pseudo-terminal for tests that need a terminal device which is not a real UART: the
// secondary side's path is what the program under test opens.

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

namespace varnel2::testing {

class PseudoTerminal {
 public:
  PseudoTerminal() {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ >= 0 && ::grantpt(master_) == 0 && ::unlockpt(master_) == 0) {
      path_ = ::ptsname(master_);
    }
  }
  ~PseudoTerminal() {
    if (master_ >= 0) ::close(master_);
  }
  PseudoTerminal(const PseudoTerminal&) = delete;
  PseudoTerminal& operator=(const PseudoTerminal&) = delete;

  // Empty when no pseudo-terminal could be had.
  const std::string& path() const { return path_; }

  // What the program wrote to the terminal so far, without waiting.
  std::string ReadAvailable() const {
    std::string text;
    char buffer[256];
    const int flags = ::fcntl(master_, F_GETFL);
    ::fcntl(master_, F_SETFL, flags | O_NONBLOCK);
    for (ssize_t count; (count = ::read(master_, buffer, sizeof buffer)) > 0;) {
      text.append(buffer, static_cast<size_t>(count));
    }
    ::fcntl(master_, F_SETFL, flags);
    return text;
  }

 private:
  int master_ = -1;
  std::string path_;
};

}  // namespace varnel2::testing
