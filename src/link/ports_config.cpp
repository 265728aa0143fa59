#include "link/ports_config.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace varnel2 {
namespace {

std::string_view Trimmed(std::string_view text) {
  constexpr std::string_view kBlanks = " \t\r";
  const size_t first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

// 1..10 for "COM1".."COM10", 0 for anything else.
int ComNumber(std::string_view name) {
  if (name.size() < 4 || name.size() > 5 || name.substr(0, 3) != "COM") return 0;
  const std::string_view digits = name.substr(3);
  if (digits[0] == '0') return 0;
  int number = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return 0;
    number = number * 10 + (c - '0');
  }
  return number <= 10 ? number : 0;
}

}  // namespace

std::string ConfigDirectory() {
  const char* config_home = std::getenv("XDG_CONFIG_HOME");
  if (config_home != nullptr && config_home[0] == '/') {
    return std::string(config_home) + "/varnel2";
  }
  const char* home = std::getenv("HOME");
  if (home != nullptr && *home != '\0') return std::string(home) + "/.config/varnel2";
  return {};
}

PortsConfig ParsePortsConfig(std::string_view text, const std::string& file) {
  PortsConfig config;
  config.file = file;
  int line_number = 0;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    const std::string_view raw = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    ++line_number;
    const std::string_view line = Trimmed(raw);
    if (line.empty() || line.front() == '#') continue;
    const std::string where = file + " line " + std::to_string(line_number) + ": ";
    const size_t equals = line.find('=');
    if (equals == std::string_view::npos) {
      config.errors.push_back(where + "expected NAME=VALUE, got \"" + std::string(line) + "\"");
      continue;
    }
    const std::string_view name = Trimmed(line.substr(0, equals));
    const std::string_view value = Trimmed(line.substr(equals + 1));
    if (value.empty()) {
      config.errors.push_back(where + "no value for \"" + std::string(name) + "\"");
      continue;
    }
    if (name == "ftdi-serial") {
      config.ftdi_serial = value;
      config.ftdi_serial_line = line_number;
    } else if (const int number = ComNumber(name); number != 0) {
      if (value.front() != '/') {
        config.errors.push_back(where + std::string(name) + " needs a device path starting with /");
        continue;
      }
      config.com_paths[number] = value;
      config.com_lines[number] = line_number;
    } else {
      config.errors.push_back(where + "unknown name \"" + std::string(name) +
                              "\" (COM1..COM10 or ftdi-serial)");
    }
  }
  return config;
}

PortsConfig LoadPortsConfig() {
  const std::string directory = ConfigDirectory();
  if (directory.empty()) return {};
  const std::string file = directory + "/ports.conf";
  PortsConfig unread;
  unread.file = file;
  std::FILE* stream = std::fopen(file.c_str(), "rb");
  if (stream == nullptr) {
    // No file is the usual case: nothing is mapped.
    if (errno != ENOENT && errno != ENOTDIR) {
      unread.errors.push_back(file + ": cannot be read: " + std::strerror(errno));
    }
    return unread;
  }
  std::string content;
  char chunk[4096];
  size_t count;
  while ((count = std::fread(chunk, 1, sizeof chunk, stream)) > 0) content.append(chunk, count);
  const bool failed = std::ferror(stream) != 0;
  const int error = errno;
  std::fclose(stream);
  if (failed) {
    unread.errors.push_back(file + ": cannot be read: " + std::strerror(error));
    return unread;
  }
  return ParsePortsConfig(content, file);
}

ResolvedPort ResolveSerialPort(std::string_view device_name, const PortsConfig& config) {
  const int number = ComNumber(device_name);
  if (number == 0) return {};
#ifdef _WIN32
  (void)config;
  return {"\\\\.\\COM" + std::to_string(number), PortSource::kDefault};
#else
  const std::string variable = "VARNEL2_COM" + std::to_string(number);
  if (const char* mapped = std::getenv(variable.c_str()); mapped != nullptr && *mapped != '\0') {
    return {mapped, PortSource::kEnvironment};
  }
  if (!config.com_paths[number].empty()) {
    return {config.com_paths[number], PortSource::kPortsFile};
  }
  return {"/dev/ttyS" + std::to_string(number - 1), PortSource::kDefault};
#endif
}

}  // namespace varnel2
