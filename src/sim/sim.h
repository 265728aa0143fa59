#pragma once

// The virtual module: turns line changes back into bus transactions and applies them to a
// model of the Varnel-2 (synthesizer registers and EEPROM), so that what reaches the module
// can be checked without hardware.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "link/seams.h"

namespace varnel2::sim {

// The levels of the two bus lines after one line change.
struct LineLevels {
  bool scl = true;
  bool sda = true;
  bool operator==(const LineLevels&) const = default;
};

// One transaction: every byte between a start and a stop, address byte first.
struct Transaction {
  std::vector<uint8_t> bytes;
};

struct DecodeResult {
  std::vector<Transaction> transactions;
  // Malformed input (a stop without a start, a byte cut short, ...), one text each, in order.
  std::vector<std::string> errors;
};

// Decodes levels: start when data falls with the clock high, stop when data rises with the
// clock high, bits sampled on the clock's rising edge, every ninth bit the (unsampled)
// acknowledge slot. The lines are taken to be high before the first entry.
DecodeResult DecodeLines(std::span<const LineLevels> levels);

// Pin images as the adapter puts them on the pins: link_mode 11 (UM232R, straight) or
// 12 (USB-FTDI cable, inverted).
std::vector<LineLevels> LevelsFromPinImages(std::span<const uint8_t> frame, int link_mode);

// Formats bytes as two-digit uppercase hexadecimal separated by single blanks.
std::string HexBytes(std::span<const uint8_t> bytes);

// The module's state.
class VirtualModule {
 public:
  static constexpr uint8_t kSynthesizerAddress = 0xD2;
  static constexpr uint8_t kEepromAddress = 0xD0;

  // Applies one write transaction (address 0xD2: registers from the pointer in the second
  // byte, auto-increment; 0xD0: EEPROM from the offset in the second byte) and returns a
  // one-line description of what it did ("registers 40..42 := D3 BA 4D", ...).
  std::string Apply(const Transaction& transaction);

  // Synthesizer output in kHz from registers 0x40..0x42 and 0x0C; nullopt when they describe
  // no valid setting (Q or post divider zero).
  std::optional<double> OutputFrequencyKhz() const;

  std::array<uint8_t, 256> registers{};
  std::array<uint8_t, 256> eeprom{};
};

// A serial port that records line levels instead of driving a device: the virtual module's
// end of a serial link. Opens any path.
class SimSerialPort : public SerialPort {
 public:
  bool Open(const std::string& device_path) override;
  bool ApplySettings() override;
  bool SetTimeouts(const CommTimeouts& timeouts) override;
  bool SetRts(bool high) override;
  bool SetDtr(bool high) override;
  void Close() override;

  // One entry per line change since the port was opened (DTR and RTS start low).
  std::vector<LineLevels> levels;

 private:
  LineLevels current_{false, false};
  bool open_ = false;
};

// An adapter library with the virtual module plugged in: every frame written is kept.
class SimFtdiLibrary : public FtdiLibrary {
 public:
  FtStatus Open(int device_index, FtHandle* handle) override;
  FtStatus SetBitMode(FtHandle handle, uint8_t pin_mask, uint8_t mode) override;
  FtStatus SetBaudRate(FtHandle handle, uint32_t baud_rate) override;
  FtStatus Write(FtHandle handle, const uint8_t* data, uint32_t count,
                 uint32_t* written) override;
  FtStatus Close(FtHandle handle) override;

  std::vector<std::vector<uint8_t>> frames;

 private:
  int token_ = 0;
};

}  // namespace varnel2::sim
