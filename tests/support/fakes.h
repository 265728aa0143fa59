#pragma once

// Test doubles for the platform seams. Each records what reached it; an optional shared
// CallLog keeps the order of calls across seams.

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "link/seams.h"

namespace varnel2::testing {

using CallLog = std::vector<std::string>;

// Records every call as text: "open /dev/x", "settings", "timeouts 1 1 10 10 10", "rts 1",
// "dtr 0", "close".
class RecordingSerialPort : public SerialPort {
 public:
  explicit RecordingSerialPort(CallLog* log = nullptr) : log_(log) {}
  bool Open(const std::string& device_path) override;
  bool ApplySettings() override;
  bool SetTimeouts(const CommTimeouts& timeouts) override;
  bool SetRts(bool high) override;
  bool SetDtr(bool high) override;
  void Close() override;

  bool open_succeeds = true;
  bool settings_succeed = true;
  bool is_open = false;
  std::vector<std::string> calls;
  CommTimeouts last_timeouts;

 private:
  void Record(const std::string& call);
  CallLog* log_;
};

// Returns scripted tick values in turn, then keeps counting up by `step` from the last one.
class ScriptedTickCounter : public TickCounter {
 public:
  int64_t Ticks() override;
  std::deque<int64_t> script;
  int64_t last = 0;
  int64_t step = 1;
  int reads = 0;
};

// Records sleeps ("sleep 10") without sleeping.
class RecordingSleeper : public Sleeper {
 public:
  explicit RecordingSleeper(CallLog* log = nullptr) : log_(log) {}
  void Sleep(uint32_t milliseconds) override;
  std::vector<uint32_t> sleeps;

 private:
  CallLog* log_;
};

// An adapter library whose statuses are set per call name ("open", "bitmode", "baud",
// "write", "close"); records calls as "FT_Open", "FT_SetBitMode 21 1", "FT_SetBaudRate 38400",
// "FT_Write 317", "FT_Close" and keeps every written frame.
class FakeFtdiLibrary : public FtdiLibrary {
 public:
  explicit FakeFtdiLibrary(CallLog* log = nullptr) : log_(log) {}
  FtStatus Open(int device_index, FtHandle* handle) override;
  FtStatus SetBitMode(FtHandle handle, uint8_t pin_mask, uint8_t mode) override;
  FtStatus SetBaudRate(FtHandle handle, uint32_t baud_rate) override;
  FtStatus Write(FtHandle handle, const uint8_t* data, uint32_t count, uint32_t* written) override;
  FtStatus Close(FtHandle handle) override;

  std::map<std::string, FtStatus> status;
  std::vector<std::string> calls;
  std::vector<std::vector<uint8_t>> frames;
  std::vector<FtHandle> handles_seen;

 private:
  FtStatus StatusOf(const std::string& name) const;
  void Record(const std::string& call);
  CallLog* log_;
  int device_ = 0;
};

// Records messages ("dialog <text>") instead of showing them.
class RecordingErrorDialog : public ErrorDialog {
 public:
  explicit RecordingErrorDialog(CallLog* log = nullptr) : log_(log) {}
  void ShowError(const std::string& message) override;
  std::vector<std::string> messages;

 private:
  CallLog* log_;
};

}  // namespace varnel2::testing
