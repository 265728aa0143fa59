#pragma once

// Seams for the benchmarks: hardware that takes every call at once, so that only our own work
// is measured.

#include <cstdint>
#include <string>

#include "link/seams.h"

namespace varnel2::bench {

class NoSerialPort : public SerialPort {
 public:
  bool Open(const std::string&) override { return false; }
  bool ApplySettings() override { return false; }
  bool SetTimeouts(const CommTimeouts&) override { return false; }
  bool SetRts(bool) override { return false; }
  bool SetDtr(bool) override { return false; }
  void Close() override {}
};

// Each read moves on by a large step, so that a serial link's busy wait ends at its first read.
class FastTickCounter : public TickCounter {
 public:
  int64_t Ticks() override { return ticks_ += 1000; }

 private:
  int64_t ticks_ = 0;
};

class NoSleeper : public Sleeper {
 public:
  void Sleep(uint32_t) override {}
};

// Takes every call at once; keeps the last byte written so that the write is not idle work.
class InstantFtdiLibrary : public FtdiLibrary {
 public:
  FtStatus Open(int, FtHandle* handle) override {
    *handle = &device_;
    return 0;
  }
  FtStatus SetBitMode(FtHandle, uint8_t, uint8_t) override { return 0; }
  FtStatus SetBaudRate(FtHandle, uint32_t) override { return 0; }
  FtStatus Write(FtHandle, const uint8_t* data, uint32_t count, uint32_t* written) override {
    last_byte = count > 0 ? data[count - 1] : 0;
    bytes_written += count;
    *written = count;
    return 0;
  }
  FtStatus Close(FtHandle) override { return 0; }

  uint8_t last_byte = 0;
  uint64_t bytes_written = 0;

 private:
  int device_ = 0;
};

class CountingDialog : public ErrorDialog {
 public:
  void ShowError(const std::string&) override { ++shown; }
  int shown = 0;
};

}  // namespace varnel2::bench
