#pragma once

// Memory image upload: up to 256 bytes into the module's EEPROM (address 0xD0) or the
// synthesizer's register RAM (0xD2), as 16 bus transactions of 16 bytes with a pause after each.

#include <array>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>

#include "bus/bus.h"
#include "link/seams.h"

namespace varnel2 {

// An image file that opened but cannot be read: its name and why (the system's text for the
// error). what() is the window's message.
class ImageReadError : public std::runtime_error {
 public:
  ImageReadError(const std::string& path, const std::string& reason);
  const std::string& path() const { return path_; }
  const std::string& reason() const { return reason_; }

 private:
  std::string path_;
  std::string reason_;
};

class ImageUploader {
 public:
  static constexpr size_t kImageSize = 256;
  static constexpr size_t kBlockSize = 16;
  static constexpr size_t kBlockCount = kImageSize / kBlockSize;
  static constexpr uint32_t kBlockPauseMs = 200;

  // Reads the file's first bytes (at most 256) into ImageBuffer from index 0; the rest of the
  // buffer keeps what earlier files left. False, with nothing read, when the file cannot be
  // opened. Never waits: a file that is neither a regular file nor a character device (a FIFO,
  // a directory) throws ImageReadError naming it, with nothing read. A read error after the
  // open closes the file and throws ImageReadError naming the file and the error; the bytes
  // read before it stay in the buffer.
  bool ReadImageFile(const std::string& path);

  // Sends the buffer as 16 frames (FrameLength 0, idle, start, address, offset, 16 bytes,
  // stop, SendFrame) and leaves DeviceAddress at address. progress(position) is called with
  // j*16+15 before each pause and with 0 after it.
  void SendImage(Bus& bus, Sleeper& sleeper, uint8_t address,
                 const std::function<void(int)>& progress);

  // One buffer for the whole run, never cleared.
  std::array<uint8_t, kImageSize> ImageBuffer{};
};

}  // namespace varnel2
