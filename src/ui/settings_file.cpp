/*
 * Turns settings bytes into lines and lines back into bytes. SettingsLineReader splits both an
 * in-memory string and an open file, pulling single bytes through its source function. A file
 * reader without an open file reports the end at once, so its lines come back empty. Read and
 * close failures are thrown with the path and the system's text.
 */
#include "ui/settings_file.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace varnel2 {
namespace {

constexpr uint8_t kCr = 0x0D;
constexpr uint8_t kLf = 0x0A;
constexpr uint8_t kEndOfFile = 0x1A;

}  // namespace

std::string SettingsFileError(const std::string& what, const std::string& path, int error) {
  return what + " \"" + path + "\": " + std::strerror(error);
}

std::optional<uint8_t> SettingsLineReader::Next() {
  if (ended_) return std::nullopt;
  const std::optional<uint8_t> byte = source_();
  if (!byte || *byte == kEndOfFile) {
    // Sticky: the source is not asked again, so bytes behind a 0x1A stay unread.
    ended_ = true;
    return std::nullopt;
  }
  return byte;
}

std::string SettingsLineReader::ReadLine() {
  std::string line;
  std::optional<uint8_t> byte = Next();
  // From "A\r\nB" the first call stops at the CR and returns "A"; the next drops the LF here and
  // returns "B". In "A\rB" the B is kept.
  if (after_cr_) {
    after_cr_ = false;
    if (byte && *byte == kLf) byte = Next();
  }
  while (byte && *byte != kCr) {
    line.push_back(static_cast<char>(*byte));
    byte = Next();
  }
  if (byte) after_cr_ = true;
  return line;
}

SettingsLines ReadSettingsLines(std::string_view bytes) {
  size_t position = 0;
  SettingsLineReader reader([&]() -> std::optional<uint8_t> {
    if (position >= bytes.size()) return std::nullopt;
    return static_cast<uint8_t>(bytes[position++]);
  });
  SettingsLines lines;
  for (std::string& line : lines) line = reader.ReadLine();
  return lines;
}

SettingsFileReader::~SettingsFileReader() {
  if (file_ != nullptr) std::fclose(file_);
}

std::optional<uint8_t> SettingsFileReader::NextByte() {
  if (file_ == nullptr) return std::nullopt;
  // getc returns EOF for an error as well as for the end; clearing errno first keeps an older
  // value out of the message.
  errno = 0;
  const int c = std::getc(file_);
  if (c != EOF) return static_cast<uint8_t>(c);
  if (std::ferror(file_)) {
    const int error = errno != 0 ? errno : EIO;
    throw std::runtime_error(SettingsFileError("Could not read", path_, error));
  }
  return std::nullopt;
}

std::string SettingsFileReader::ReadLine() { return lines_.ReadLine(); }

void SettingsFileReader::Close() {
  if (file_ == nullptr) return;
  std::FILE* file = file_;
  // Cleared before fclose, which ends the stream even when it fails, so the destructor cannot
  // close it twice.
  file_ = nullptr;
  if (std::fclose(file) != 0)
    throw std::runtime_error(SettingsFileError("Could not close", path_, errno));
}

std::string BuildSettingsFileContent(const SettingsLines& lines) {
  std::string content;
  for (const std::string& line : lines) {
    content += line;
    content += "\r\n";
  }
  return content;
}

}  // namespace varnel2
