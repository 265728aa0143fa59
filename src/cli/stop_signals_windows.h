#pragma once

// Ctrl+C, Ctrl+Break and the closing of the console caught for the length of an operation
// that must not be cut off in the middle of a frame (an upload): the console's control handler
// runs on a thread of its own, notes the event and wakes a waiting pause; the operation looks
// at the note between its frames and ends itself. They are reported as the signals a POSIX
// system would send: SIGINT, SIGBREAK and SIGTERM.

#include <cstdint>

namespace varnel2::cli {

class StopSignals {
 public:
  // Catches the events until destroyed; at most one at a time.
  StopSignals();
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  // The signal number of the first event that came, or 0.
  int received() const;

  // Waits for the given time, or less when one of the events comes (or came already).
  // Returns false when it was cut short.
  bool Pause(uint32_t milliseconds);

  // How a report names the event: "Ctrl+C", "Ctrl+Break", "the closing of its console".
  static const char* Name(int signal_number);

  // What the console's control handler does with an event (CTRL_C_EVENT, ...): true when it
  // was one of ours. Public so that a test can deliver an event without a console.
  static bool Deliver(unsigned long control_event);
};

}  // namespace varnel2::cli
