// The settings file reader on arbitrary bytes: eleven texts out, then each integer line through
// ParseInteger, as loading does. Whatever the file holds, reading must not crash, and what it
// reads must survive a save and a load unchanged.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "check.h"
#include "common/parse_integer.h"
#include "common/settings_file.h"

namespace {

// Lines 8 to 11 hold the three slider positions and the link.
constexpr int kFirstIntegerLine = 7;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const varnel2::SettingsLines lines = varnel2::ReadSettingsLines(bytes);

  size_t text_size = 0;
  for (const std::string& line : lines) {
    // A CR always ends a line and 0x1A the data, so neither can be inside one.
    VARNEL2_FUZZ_CHECK(line.find('\r') == std::string::npos);
    VARNEL2_FUZZ_CHECK(line.find('\x1a') == std::string::npos);
    text_size += line.size();
  }
  VARNEL2_FUZZ_CHECK(text_size <= size);
  for (int i = kFirstIntegerLine; i < varnel2::kSettingsLineCount; ++i) {
    static_cast<void>(varnel2::ParseInteger(lines[i]));
  }

  // Nothing behind a 0x1A byte counts.
  const size_t end = bytes.find('\x1a');
  if (end != std::string_view::npos) {
    VARNEL2_FUZZ_CHECK(varnel2::ReadSettingsLines(bytes.substr(0, end)) == lines);
  }

  // Saving what was read and loading it again gives the same eleven texts, and whatever
  // follows the eleventh line is never even read.
  const std::string content = varnel2::BuildSettingsFileContent(lines);
  const std::string with_tail = content + std::string(bytes);
  size_t pulled = 0;
  varnel2::SettingsLineReader reader([&]() -> std::optional<uint8_t> {
    if (pulled >= with_tail.size()) return std::nullopt;
    return static_cast<uint8_t>(with_tail[pulled++]);
  });
  for (const std::string& line : lines) VARNEL2_FUZZ_CHECK(reader.ReadLine() == line);
  VARNEL2_FUZZ_CHECK(pulled <= content.size());
  return 0;
}
