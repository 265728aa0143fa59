#pragma once

// Memory image upload: up to 256 bytes into the module's EEPROM (address 0xD0) or the
// synthesizer's register RAM (0xD2), as 16 bus transactions of 16 bytes with a pause after each.

#include <array>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>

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

// True for names that ReadImageFile reads as Intel HEX.
bool IsIntelHexName(std::string_view path);

// Places the Intel HEX records of text into image: the bytes of each data record at its
// address, records after the end-of-file record ignored, blank lines and blanks after a record
// skipped. Extended address records (types 02 and 04) may only name base 0; start address
// records (03, 05) are checked and skipped. Throws std::runtime_error("<name> line N: <what>")
// for a malformed record, a bad checksum, a non-zero base, a byte beyond the image or a byte
// that an earlier record gave too (naming that record's line), and "<name>: no end-of-file
// record" for text without one (an empty or cut-short file); image is then unchanged. Returns
// the bytes placed.
size_t ParseIntelHex(std::string_view text, const std::string& name, uint8_t* image,
                     size_t image_size);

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
  //
  // A name ending in ".hex" or ".ihx" (any case) is read as Intel HEX instead: the data
  // records' bytes go to their addresses, which must lie in 0..255; the buffer's other bytes
  // keep what they held. A malformed record, a bad checksum, an address beyond 255, an extended
  // address other than 0 or a byte that two records give throws std::runtime_error naming the
  // file and the line, and a file without its end-of-file record one naming the file; the
  // buffer is left as it was.
  bool ReadImageFile(const std::string& path);

  // What the last successful ReadImageFile found.
  struct FileInfo {
    bool intel_hex = false;
    size_t bytes = 0;     // raw: bytes taken (0..256); Intel HEX: data bytes placed
    bool longer = false;  // raw: the file had more than 256 bytes, the rest was left out
  };
  FileInfo LastFile;

  // Sends the buffer as 16 frames (FrameLength 0, idle, start, address, offset, 16 bytes,
  // stop, SendFrame) and leaves DeviceAddress at address. progress(position) is called with
  // j*16+15 before each pause and with 0 after it. When stop is given and says so before a
  // block, the blocks from there on are not sent. Returns the number of blocks sent.
  size_t SendImage(Bus& bus, Sleeper& sleeper, uint8_t address,
                   const std::function<void(int)>& progress,
                   const std::function<bool()>& stop = {});

  // One buffer for the whole run, never cleared.
  std::array<uint8_t, kImageSize> ImageBuffer{};

 private:
  bool ReadIntelHexFile(const std::string& path);
};

}  // namespace varnel2
