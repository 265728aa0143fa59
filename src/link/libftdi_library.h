#pragma once

// The adapter library seam over libftdi1.
//
// Wiring: pin 2 (0x04) = bus clock, pin 4 (0x10) = bus data, pin 0 (0x01) held high.

#include <string>
#include <utility>

#include "link/seams.h"

namespace varnel2 {

// Open takes the first device that libftdi1 finds among the standard FTDI product IDs, or the
// one with the given serial number (never one chosen by its description), and detaches the
// kernel's serial driver from it; Close frees everything Open took. libftdi1's
// results map to the adapter statuses in one table. Any call on a null handle gives 1, and the
// handle Open stores is null unless a device was opened.
class LibFtdiLibrary : public FtdiLibrary {
 public:
  // An empty serial number takes the first adapter found. A refusal makes Open find no device,
  // with the refusal as its error text, rather than take some other adapter.
  explicit LibFtdiLibrary(std::string serial_number = {}, std::string refusal = {})
      : serial_number_(std::move(serial_number)), refusal_(std::move(refusal)) {}

  FtStatus Open(int device_index, FtHandle* handle) override;
  FtStatus SetBitMode(FtHandle handle, uint8_t pin_mask, uint8_t mode) override;
  FtStatus SetBaudRate(FtHandle handle, uint32_t baud_rate) override;
  FtStatus Write(FtHandle handle, const uint8_t* data, uint32_t count, uint32_t* written) override;
  FtStatus Close(FtHandle handle) override;
  std::string ErrorText() const override { return error_text_; }

 private:
  std::string serial_number_;
  std::string refusal_;
  std::string error_text_;
};

}  // namespace varnel2
