#include "link/ports_config.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>

namespace varnel2 {
namespace {

constexpr int kComNames = 10;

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
  return number <= kComNames ? number : 0;
}

// A line as an error message quotes it: long ones cut, so that a file of one huge line gives
// a message of a readable size.
std::string Shown(std::string_view line) {
  constexpr size_t kShown = 60;
  if (line.size() <= kShown) return std::string(line);
  return std::string(line.substr(0, kShown)) + "...";
}

// The key as a user may have typed it, for guessing what it was meant to be: the full-width
// forms of a Japanese or Chinese input method and the wide blanks as ASCII, letters in lower
// case, a "#" comment cut off.
std::string FoldedKey(std::string_view key) {
  std::string folded;
  for (size_t i = 0; i < key.size(); ++i) {
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(key[i + k]); };
    const size_t left = key.size() - i;
    if (left >= 3 && byte(0) == 0xEF && (byte(1) == 0xBC || byte(1) == 0xBD) && byte(2) >= 0x80 &&
        byte(2) <= 0xBF) {
      // U+FF01..U+FF5E are the full-width forms of 0x21..0x7E.
      const unsigned code = ((byte(1) & 0x3Fu) << 6) | (byte(2) & 0x3Fu);  // 0xF00..0xF7F
      const unsigned ascii = code - 0xF00 + 0x20;
      if (code >= 0xF01 && code <= 0xF5E) {
        folded.push_back(static_cast<char>(std::tolower(static_cast<int>(ascii))));
        i += 2;
        continue;
      }
    }
    if (left >= 3 && byte(0) == 0xE3 && byte(1) == 0x80 && byte(2) == 0x80) {
      folded.push_back(' ');  // the ideographic space
      i += 2;
      continue;
    }
    if (left >= 2 && byte(0) == 0xC2 && byte(1) == 0xA0) {
      folded.push_back(' ');  // the no-break space
      i += 1;
      continue;
    }
    folded.push_back(static_cast<char>(std::tolower(byte(0))));
  }
  return folded.substr(0, folded.find('#'));
}

bool IsAsciiAlphanumeric(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// What a key that is not a name seems meant for. A refusal is only ever the safe side: the user
// reads why, whereas a key taken for unknown would let the name reach its default device.
struct MeantName {
  int com_number = -1;  // "COM 1", "COM01", "COM1:", "COM１": 1; -1 when no COM name
  bool ftdi_serial = false;
};

MeantName GuessName(std::string_view key) {
  const std::string folded = FoldedKey(key);
  MeantName meant;
  const size_t first = folded.find_first_not_of(" \t");
  if (first != std::string::npos && folded.compare(first, 3, "com") == 0) {
    size_t i = first + 3;
    while (i < folded.size() && !IsAsciiAlphanumeric(folded[i])) ++i;
    if (i < folded.size() && folded[i] >= '0' && folded[i] <= '9') {
      int number = 0;
      for (; i < folded.size() && folded[i] >= '0' && folded[i] <= '9'; ++i) {
        number = std::min(number * 10 + (folded[i] - '0'), 1000);
      }
      meant.com_number = number;
    }
    return meant;
  }
  std::string letters;
  for (char c : folded) {
    if (IsAsciiAlphanumeric(c)) letters.push_back(c);
  }
  meant.ftdi_serial = letters.rfind("ftdiserial", 0) == 0;
  return meant;
}

// The first byte below 0x20 in a value: a device path or serial number cut there by a system
// call, or one that drives the terminal it is shown on. Nothing when there is none.
std::optional<unsigned char> ControlByte(std::string_view value) {
  for (char c : value) {
    if (static_cast<unsigned char>(c) < 0x20) return static_cast<unsigned char>(c);
  }
  return std::nullopt;
}

std::string Hex2(unsigned char byte) {
  constexpr char kDigits[] = "0123456789ABCDEF";
  return std::string("0x") + kDigits[byte >> 4] + kDigits[byte & 0x0F];
}

// The next line of text and the rest behind it. A line ends at LF, CR LF or a CR alone (as old
// Mac editors wrote them): a file of CR-only line ends read as one line would fold every line
// behind the first into its value.
std::string_view NextLine(std::string_view& text) {
  const size_t end = text.find_first_of("\r\n");
  const std::string_view line = text.substr(0, end);
  if (end == std::string_view::npos) {
    text = {};
  } else {
    const size_t skip = text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n' ? 2 : 1;
    text.remove_prefix(end + skip);
  }
  return line;
}

const char* FileKind(mode_t mode) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a regular file";
}

// Why a path that does not resolve is more than missing: the deepest part of it that exists is
// a symbolic link that leads nowhere ("dangling symbolic link to /media/usb/ports.conf"). Empty
// when the path is simply missing.
std::string DanglingLink(const std::string& path) {
  std::string part = path;
  for (;;) {
    struct stat status;
    if (::lstat(part.c_str(), &status) == 0) {
      if (!S_ISLNK(status.st_mode) || ::stat(part.c_str(), &status) == 0) return {};
      std::string target(4096, '\0');
      const ssize_t length = ::readlink(part.c_str(), target.data(), target.size());
      target.resize(length > 0 ? static_cast<size_t>(length) : 0);
      return (part == path ? std::string() : part + " is a ") + "dangling symbolic link to " +
             target;
    }
    const size_t slash = part.rfind('/');
    if (slash == std::string::npos || slash == 0) return {};
    part.resize(slash);
  }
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
  // Editors on other systems start a UTF-8 file with a byte-order mark.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  int line_number = 0;
  while (!text.empty()) {
    const std::string_view line = Trimmed(NextLine(text));
    ++line_number;
    if (line.empty() || line.front() == '#') continue;
    const std::string where = file + " line " + std::to_string(line_number) + ": ";
    // A line that is not right refuses the name it is meant for, when that can be told, and
    // says so; only a line meant for no name of ours is ignored.
    const auto malformed = [&](const MeantName& meant, const std::string& error) {
      if (meant.com_number >= 1 && meant.com_number <= kComNames) {
        std::string& refusal = config.com_errors[meant.com_number];
        if (refusal.empty()) refusal = error;
        config.errors.push_back(error + " (refuses COM" + std::to_string(meant.com_number) + ")");
      } else if (meant.ftdi_serial) {
        if (config.ftdi_serial_error.empty()) config.ftdi_serial_error = error;
        config.errors.push_back(error + " (refuses the USB links)");
      } else {
        config.errors.push_back(error + " (ignored)");
      }
    };
    const size_t equals = line.find('=');
    if (equals == std::string_view::npos) {
      malformed(GuessName(line), where + "expected NAME=VALUE, got \"" + Shown(line) + "\"");
      continue;
    }
    const std::string_view name = Trimmed(line.substr(0, equals));
    const std::string_view value = Trimmed(line.substr(equals + 1));
    const int number = ComNumber(name);
    const bool ftdi_serial = SameIgnoringCase(name, "ftdi-serial");
    if (number == 0 && !ftdi_serial) {
      const MeantName meant = GuessName(name);
      const std::string written =
          meant.ftdi_serial ? std::string("ftdi-serial") : "COM" + std::to_string(meant.com_number);
      if (meant.ftdi_serial || (meant.com_number >= 1 && meant.com_number <= kComNames)) {
        malformed(meant, where + "name \"" + Shown(name) + "\" should be written " + written);
      } else {
        malformed(meant, where + "unknown name \"" + Shown(name) +
                             "\", expected COM1..COM10 or ftdi-serial");
      }
      continue;
    }
    const MeantName meant{number != 0 ? number : -1, ftdi_serial};
    if (value.empty()) {
      malformed(meant, where + "no value for \"" + Shown(name) + "\"");
      continue;
    }
    // A system call would stop at a NUL and open the device before it; other control bytes
    // are no part of a device path or serial number either.
    if (const std::optional<unsigned char> control = ControlByte(value)) {
      malformed(meant, where + "the value for \"" + Shown(name) + "\" holds the control byte " +
                           Hex2(*control));
      continue;
    }
    if (ftdi_serial) {
      config.ftdi_serial = value;
      config.ftdi_serial_line = line_number;
      continue;
    }
    if (value.front() != '/') {
      malformed(meant, where + "COM" + std::to_string(number) +
                           " needs a device path starting with /, got \"" + Shown(value) + "\"");
      continue;
    }
    config.com_paths[number] = value;
    config.com_lines[number] = line_number;
  }
  return config;
}

const std::string& AdapterRefusal(const PortsConfig& config) {
  return !config.unreadable.empty() ? config.unreadable : config.ftdi_serial_error;
}

PortsConfig LoadPortsConfig() {
  const std::string directory = ConfigDirectory();
  if (directory.empty()) return {};
  const std::string file = directory + "/ports.conf";
  PortsConfig unread;
  unread.file = file;
  const auto refuse = [&](const std::string& why) {
    unread.unreadable = file + ": " + why;
    unread.errors.push_back(unread.unreadable);
    return unread;
  };
  // Looked at before it is opened: opening a FIFO would wait for a writer, and opening a
  // terminal device could change its lines.
  struct stat status;
  if (::stat(file.c_str(), &status) != 0) {
    const int error = errno;
    if (error == ELOOP) return refuse("cannot be read: symbolic link loop");
    if (error == ENOENT) {
      // A link into a disk that is not mounted is a file that is there but cannot be read.
      if (const std::string dangling = DanglingLink(file); !dangling.empty()) {
        return refuse("cannot be read: " + dangling);
      }
    }
    // No file, or a config folder that is a plain file, is the usual case: nothing is mapped.
    if (error == ENOENT || error == ENOTDIR) return unread;
    return refuse(std::string("cannot be read: ") + std::strerror(error));
  }
  if (!S_ISREG(status.st_mode))
    return refuse(std::string("not read: it is ") + FileKind(status.st_mode));
  const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return refuse(std::string("cannot be read: ") + std::strerror(errno));
  // It may have been replaced since the look.
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    ::close(fd);
    return refuse(std::string("not read: it is ") + FileKind(status.st_mode));
  }
  std::string content(kPortsFileMaxBytes + 1, '\0');
  size_t length = 0;
  while (length < content.size()) {
    const ssize_t count = ::read(fd, content.data() + length, content.size() - length);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) {
      const int error = errno;
      ::close(fd);
      return refuse(std::string("cannot be read: ") + std::strerror(error));
    }
    if (count == 0) break;
    length += static_cast<size_t>(count);
  }
  ::close(fd);
  if (length > kPortsFileMaxBytes) {
    return refuse("not read: it is larger than " + std::to_string(kPortsFileMaxBytes / 1024) +
                  " KiB");
  }
  content.resize(length);
  return ParsePortsConfig(content, file);
}

std::vector<std::string> PortsFileErrorList(const PortsConfig& config, size_t shown) {
  std::vector<std::string> list(config.errors.begin(),
                                config.errors.begin() + std::min(shown, config.errors.size()));
  if (config.errors.size() > shown) {
    list.push_back("and " + std::to_string(config.errors.size() - shown) + " more");
  }
  return list;
}

ResolvedPort ResolveSerialPort(std::string_view device_name, const PortsConfig& config) {
  const int number = ComNumber(device_name);
  if (number == 0) return {};
#ifdef _WIN32
  (void)config;
  return {"\\\\.\\COM" + std::to_string(number), PortSource::kDefault, {}};
#else
  const std::string variable = "VARNEL2_COM" + std::to_string(number);
  if (const char* mapped = std::getenv(variable.c_str()); mapped != nullptr && *mapped != '\0') {
    return {mapped, PortSource::kEnvironment, {}};
  }
  // The file may have meant another device: never fall back to the default for it.
  if (!config.unreadable.empty()) return {{}, PortSource::kPortsFile, config.unreadable};
  if (!config.com_errors[number].empty()) {
    return {{}, PortSource::kPortsFile, config.com_errors[number]};
  }
  if (!config.com_paths[number].empty()) {
    return {config.com_paths[number], PortSource::kPortsFile, {}};
  }
  return {"/dev/ttyS" + std::to_string(number - 1), PortSource::kDefault, {}};
#endif
}

}  // namespace varnel2
