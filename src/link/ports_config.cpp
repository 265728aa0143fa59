#include "link/ports_config.h"

#include <algorithm>
#include <cctype>

namespace varnel2 {
namespace {

std::string_view Trimmed(std::string_view text) {
  constexpr std::string_view kBlanks = " \t\r";
  const size_t first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

bool SameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

// 1..10 for "COM1".."COM10" in any case, 0 for anything else.
int ComNumber(std::string_view name) {
  if (name.size() < 4 || name.size() > 5 || !SameIgnoringCase(name.substr(0, 3), "COM")) return 0;
  const std::string_view digits = name.substr(3);
  if (digits[0] == '0') return 0;
  int number = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return 0;
    number = number * 10 + (c - '0');
  }
  return number <= 10 ? number : 0;
}

// A line as an error message quotes it: long ones cut, so that a file of one huge line gives
// a message of a readable size.
std::string Shown(std::string_view line) {
  constexpr size_t kShown = 60;
  if (line.size() <= kShown) return std::string(line);
  return std::string(line.substr(0, kShown)) + "...";
}

// The name a line without "=" seems to give: its text up to the first blank, colon or tab.
std::string_view LeadingName(std::string_view line) {
  return line.substr(0, line.find_first_of(" \t:"));
}

}  // namespace

PortsConfig ParsePortsConfig(std::string_view text, const std::string& file) {
  PortsConfig config;
  config.file = file;
  // Editors on other systems start a UTF-8 file with a byte-order mark.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  int line_number = 0;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    const std::string_view raw = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    ++line_number;
    const std::string_view line = Trimmed(raw);
    if (line.empty() || line.front() == '#') continue;
    const std::string where = file + " line " + std::to_string(line_number) + ": ";
    // A malformed line refuses the name it is meant for, when that can be told.
    const auto malformed = [&](std::string_view name, const std::string& error) {
      config.errors.push_back(error);
      if (const int number = ComNumber(name); number != 0) {
        if (config.com_errors[number].empty()) config.com_errors[number] = error;
      } else if (SameIgnoringCase(name, "ftdi-serial")) {
        if (config.ftdi_serial_error.empty()) config.ftdi_serial_error = error;
      }
    };
    const size_t equals = line.find('=');
    if (equals == std::string_view::npos) {
      malformed(LeadingName(line), where + "expected NAME=VALUE, got \"" + Shown(line) + "\"");
      continue;
    }
    const std::string_view name = Trimmed(line.substr(0, equals));
    const std::string_view value = Trimmed(line.substr(equals + 1));
    if (value.empty()) {
      malformed(name, where + "no value for \"" + Shown(name) + "\"");
      continue;
    }
    if (SameIgnoringCase(name, "ftdi-serial")) {
      config.ftdi_serial = value;
      config.ftdi_serial_line = line_number;
    } else if (const int number = ComNumber(name); number != 0) {
      if (value.front() != '/') {
        malformed(name, where + "COM" + std::to_string(number) +
                            " needs a device path starting with /, got \"" + Shown(value) + "\"");
        continue;
      }
      config.com_paths[number] = value;
      config.com_lines[number] = line_number;
    } else {
      config.errors.push_back(where + "unknown name \"" + Shown(name) +
                              "\" (COM1..COM10 or ftdi-serial)");
    }
  }
  return config;
}

const std::string& AdapterRefusal(const PortsConfig& config) {
  return !config.unreadable.empty() ? config.unreadable : config.ftdi_serial_error;
}

std::vector<std::string> PortsFileErrorList(const PortsConfig& config, size_t shown) {
  std::vector<std::string> list(config.errors.begin(),
                                config.errors.begin() + std::min(shown, config.errors.size()));
  if (config.errors.size() > shown) {
    list.push_back("and " + std::to_string(config.errors.size() - shown) + " more");
  }
  return list;
}

int ComPortNumber(std::string_view name) { return ComNumber(name); }

}  // namespace varnel2
