#pragma once

#if defined(_WIN32)
#include "cli/stop_signals_windows.h"
#else

// SIGINT, SIGTERM and SIGHUP caught for the length of an operation that must not be cut off in
// the middle of a frame (an upload): the handler only notes the signal and wakes a waiting
// pause through a pipe, both of which are safe in a signal handler; the operation looks at
// the note between its frames and ends itself.

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <iterator>

namespace varnel2::cli {

class StopSignals {
 public:
  static constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

  // Catches the signals until destroyed; at most one at a time.
  StopSignals() {
    received_ = 0;
    if (::pipe2(pipe_, O_CLOEXEC | O_NONBLOCK) != 0) pipe_[0] = pipe_[1] = -1;
    wake_fd_ = pipe_[1];
    struct sigaction action = {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    // Calls in the middle of a frame (the adapter's USB transfer, a report written) go on as if
    // nothing came; a pause's poll is never restarted, and the pipe wakes it in any case.
    action.sa_flags = SA_RESTART;
    for (size_t i = 0; i < std::size(kSignals); ++i) {
      sigaction(kSignals[i], &action, &previous_[i]);
    }
  }
  // Puts back what the signals did before.
  ~StopSignals() {
    for (size_t i = 0; i < std::size(kSignals); ++i) sigaction(kSignals[i], &previous_[i], nullptr);
    wake_fd_ = -1;
    for (const int fd : pipe_) {
      if (fd >= 0) ::close(fd);
    }
  }
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  // The first of the signals that came, or 0.
  int received() const { return received_; }

  // How a report names the signal: "SIGINT", "SIGTERM", "SIGHUP".
  static const char* Name(int signal_number) {
    switch (signal_number) {
      case SIGINT:
        return "SIGINT";
      case SIGTERM:
        return "SIGTERM";
      case SIGHUP:
        return "SIGHUP";
    }
    return "a signal";
  }

  // Waits for the given time, or less when one of the signals comes (or came already).
  // Returns false when it was cut short.
  bool Pause(uint32_t milliseconds) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point end = Clock::now() + std::chrono::milliseconds(milliseconds);
    while (received_ == 0) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - Clock::now()).count();
      if (left <= 0) return true;
      struct pollfd wake = {pipe_[0], POLLIN, 0};
      // A signal between the check above and the poll still wakes it through the pipe.
      const int ready = ::poll(&wake, pipe_[0] >= 0 ? 1 : 0, static_cast<int>(left));
      if (ready < 0 && errno != EINTR) return received_ == 0;
    }
    return false;
  }

 private:
  static void OnSignal(int signal_number) {
    if (received_ == 0) received_ = signal_number;
    if (wake_fd_ >= 0) {
      const int saved_errno = errno;
      const char byte = 1;
      [[maybe_unused]] const ssize_t written = ::write(wake_fd_, &byte, 1);
      errno = saved_errno;
    }
  }

  static inline volatile std::sig_atomic_t received_ = 0;
  static inline volatile std::sig_atomic_t wake_fd_ = -1;
  int pipe_[2] = {-1, -1};
  struct sigaction previous_[std::size(kSignals)] = {};
};

}  // namespace varnel2::cli

#endif
