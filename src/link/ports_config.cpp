// The ports file's rules, the same on every system: which lines are right, what a wrong one
// refuses, and how each is reported. Where the file lives and what a name opens without it are
// the platform twins' business.

#include "link/ports_config.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <optional>
#include <utility>

#include "common/near_miss.h"
#include "common/text.h"

namespace varnel2 {
namespace {

constexpr int kComNames = 10;

std::string_view Trimmed(std::string_view text) {
  constexpr std::string_view kBlanks = " \t\r";
  const size_t first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

// n for "COMn" in any case, n from 1 to highest written without a leading zero; 0 for anything
// else. The one reading of a COM name: the ports file's keys, the links and Windows' ports.
int ComNameNumber(std::string_view name, int highest) {
  const size_t most_digits = std::to_string(highest).size();
  if (name.size() < 4 || name.size() > 3 + most_digits ||
      !SameIgnoringCase(name.substr(0, 3), "COM")) {
    return 0;
  }
  const std::string_view digits = name.substr(3);
  if (digits[0] == '0') return 0;
  int number = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return 0;
    number = number * 10 + (c - '0');
  }
  return number <= highest ? number : 0;
}

// 1..10 for "COM1".."COM10" in any case, 0 for anything else.
int ComNumber(std::string_view name) { return ComNameNumber(name, kComNames); }

bool IsFtdiSerialName(std::string_view name) { return SameIgnoringCase(name, "ftdi-serial"); }

std::string Hex2(unsigned char byte) { return "0x" + HexByte(byte); }

// The code points of UTF-8 text; a byte that is no part of valid UTF-8 comes as 0xDC00 + byte,
// which valid UTF-8 never gives.
std::vector<char32_t> CodePoints(std::string_view text) {
  std::vector<char32_t> points;
  for (size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const size_t length = lead < 0x80                    ? 1
                          : lead >= 0xC2 && lead <= 0xDF ? 2
                          : lead >= 0xE0 && lead <= 0xEF ? 3
                          : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                         : 0;
    char32_t point = length == 1 ? lead : length == 2 ? lead & 0x1Fu : lead & 0x0Fu;
    if (length == 4) point = lead & 0x07u;
    bool valid = length != 0 && i + length <= text.size();
    for (size_t k = 1; valid && k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      valid = (next & 0xC0) == 0x80;
      point = (point << 6) | (next & 0x3Fu);
    }
    if (valid && ((length == 3 && point < 0x800) || (length == 4 && point < 0x10000) ||
                  (point >= 0xD800 && point <= 0xDFFF) || point > 0x10FFFF)) {
      valid = false;
    }
    if (!valid) {
      points.push_back(0xDC00 + lead);
      ++i;
      continue;
    }
    points.push_back(point);
    i += length;
  }
  return points;
}

std::string CodePointName(char32_t point) {
  char text[16];
  if (point >= 0xDC80 && point <= 0xDCFF) {
    std::snprintf(text, sizeof text, "byte 0x%02X", static_cast<unsigned>(point - 0xDC00));
  } else {
    std::snprintf(text, sizeof text, "U+%04X", static_cast<unsigned>(point));
  }
  return text;
}

// A text as an error message quotes it: long ones cut, so that a file of one huge line gives a
// message of a readable size; what is not ASCII named after it, since a look-alike letter, a
// digit of another script or an invisible character looks like what it is not.
std::string Shown(std::string_view text) {
  constexpr size_t kShown = 60;
  std::string shown =
      text.size() <= kShown ? std::string(text) : std::string(text.substr(0, kShown)) + "...";
  std::vector<std::string> others;
  for (const char32_t point : CodePoints(text.substr(0, kShown))) {
    if (point < 0x80) continue;
    const std::string name = CodePointName(point);
    if (std::find(others.begin(), others.end(), name) == others.end()) others.push_back(name);
  }
  if (others.empty()) return "\"" + shown + "\"";
  constexpr size_t kNamed = 4;
  std::string list;
  for (size_t i = 0; i < std::min(others.size(), kNamed); ++i) {
    list += (i == 0 ? "" : ", ") + others[i];
  }
  if (others.size() > kNamed) list += ", ...";
  return "\"" + shown + "\" (not ASCII: " + list + ")";
}

// The key as a user may have typed it, for guessing what it was meant to be: full-width forms,
// digits of other scripts and Cyrillic and Greek letters that look like Latin ones as ASCII,
// wide and no-break blanks as blanks, invisible characters dropped, letters in lower case.
std::string FoldedKey(std::string_view key) {
  struct LookAlike {
    char32_t point;
    char ascii;
  };
  static constexpr LookAlike kLookAlikes[] = {
      // Cyrillic
      {0x0410, 'a'},
      {0x0430, 'a'},
      {0x0412, 'b'},
      {0x0415, 'e'},
      {0x0435, 'e'},
      {0x041A, 'k'},
      {0x043A, 'k'},
      {0x041C, 'm'},
      {0x043C, 'm'},
      {0x041D, 'h'},
      {0x041E, 'o'},
      {0x043E, 'o'},
      {0x0420, 'p'},
      {0x0440, 'p'},
      {0x0421, 'c'},
      {0x0441, 'c'},
      {0x0422, 't'},
      {0x0425, 'x'},
      {0x0445, 'x'},
      {0x0406, 'i'},
      {0x0456, 'i'},
      {0x0405, 's'},
      {0x0455, 's'},
      // Greek
      {0x0391, 'a'},
      {0x0392, 'b'},
      {0x0395, 'e'},
      {0x0399, 'i'},
      {0x039A, 'k'},
      {0x039C, 'm'},
      {0x039D, 'n'},
      {0x039F, 'o'},
      {0x03BF, 'o'},
      {0x03A1, 'p'},
      {0x03A4, 't'},
      {0x03A7, 'x'},
      {0x03F2, 'c'},
      {0x03B9, 'i'},
  };
  // The zero of each run of ten digits of another script that a keyboard may give.
  static constexpr char32_t kDigitZeros[] = {
      0x0660, 0x06F0, 0x07C0, 0x0966, 0x09E6, 0x0A66, 0x0AE6, 0x0B66, 0x0BE6,  0x0C66,
      0x0CE6, 0x0D66, 0x0E50, 0x0ED0, 0x1040, 0x17E0, 0x1810, 0xFF10, 0x1D7CE, 0x1D7D8};
  std::string folded;
  for (char32_t point : CodePoints(key)) {
    if (point >= 0xFF01 && point <= 0xFF5E) point = point - 0xFF01 + 0x21;  // full-width ASCII
    if (point < 0x80) {
      folded.push_back(static_cast<char>(std::tolower(static_cast<int>(point))));
      continue;
    }
    if (point == 0x00A0 || point == 0x3000 || (point >= 0x2000 && point <= 0x200A) ||
        point == 0x202F || point == 0x205F || point == 0x1680) {
      folded.push_back(' ');
      continue;
    }
    if ((point >= 0x200B && point <= 0x200F) || (point >= 0x2060 && point <= 0x2064) ||
        point == 0xFEFF || point == 0x00AD || point == 0x034F || point == 0x180E) {
      continue;  // invisible
    }
    char ascii = '?';
    for (const LookAlike& look : kLookAlikes) {
      if (look.point == point) ascii = look.ascii;
    }
    for (const char32_t zero : kDigitZeros) {
      if (point >= zero && point < zero + 10) ascii = static_cast<char>('0' + (point - zero));
    }
    folded.push_back(ascii);
  }
  return folded;
}

// What a key that is no name of ours may have been meant for, as advice for its message:
// "COM1", "ftdi-serial", or empty. It is never what keeps a device safe, since no list of
// misspellings can be complete: any line not understood refuses every default.
std::string MeantName(std::string_view key) {
  std::string folded = FoldedKey(key);
  folded = folded.substr(0, folded.find('#'));
  std::string letters;  // letters and digits only
  for (const char c : folded) {
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z')) letters.push_back(c);
  }
  // The variable's name, or the shell line that sets it, for the file's own name.
  for (const std::string_view prefix : {"export", "varnel2"}) {
    if (letters.rfind(prefix, 0) == 0 && letters.size() > prefix.size() + 3) {
      letters.erase(0, prefix.size());
    }
  }
  if (EditDistance(letters, "ftdiserial") <= 2 || letters.rfind("ftdiserial", 0) == 0) {
    return "ftdi-serial";
  }
  // A name near "COM" and a number of digits or of letters that look like them ("COMl",
  // "COM1O").
  for (size_t split = 2; split < letters.size(); ++split) {
    std::string prefix = letters.substr(0, split);
    for (char& c : prefix) c = c == '0' ? 'o' : c;
    if (EditDistance(prefix, "com") > 1) continue;
    int number = 0;
    bool digits = letters[split] != 'o';
    for (size_t i = split; digits && i < letters.size(); ++i) {
      const char c = letters[i];
      const int digit = c >= '0' && c <= '9'   ? c - '0'
                        : c == 'l' || c == 'i' ? 1
                        : c == 'o'             ? 0
                                               : -1;
      digits = digit >= 0;
      number = std::min(number * 10 + digit, 1000);
    }
    if (digits) return number >= 1 && number <= kComNames ? "COM" + std::to_string(number) : "";
  }
  return {};
}

// The first control byte in a value (below 0x20, or DEL): a device path or serial number cut
// there by a system call, or one that drives the terminal it is shown on. Bytes from 0x80 up
// are no control bytes: a path is bytes, UTF-8 or not.
std::optional<unsigned char> ControlByte(std::string_view value) {
  for (const char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) return byte;
  }
  return std::nullopt;
}

// Why the text is no text of the expected encoding (plain bytes, UTF-8 or not, without NUL):
// a NUL would end a path early in a system call, and UTF-16 (what Windows Notepad saves as
// "Unicode") holds one in every ASCII character. Nothing when it is text.
std::optional<std::string> EncodingRefusal(std::string_view text) {
  const auto starts = [&](std::string_view mark) { return text.substr(0, mark.size()) == mark; };
  using namespace std::string_view_literals;
  constexpr std::string_view kSaveAs = "; save it as plain text (UTF-8)";
  if (starts("\xFF\xFE\0\0"sv)) return "it is UTF-32LE text, not UTF-8" + std::string(kSaveAs);
  if (starts("\0\0\xFE\xFF"sv)) return "it is UTF-32BE text, not UTF-8" + std::string(kSaveAs);
  if (starts("\xFF\xFE"sv) || starts("\xFE\xFF"sv)) {
    return std::string("it is UTF-16") + (text[0] == '\xFF' ? "LE" : "BE") +
           " text (with a byte-order mark, as Windows Notepad saves \"Unicode\"), not UTF-8" +
           std::string(kSaveAs);
  }
  const size_t nul = text.find('\0');
  if (nul == std::string_view::npos) return std::nullopt;
  // Without a mark: UTF-16 of mostly ASCII text has its NULs at every other byte.
  size_t even = 0;
  size_t odd = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\0') ++(i % 2 == 0 ? even : odd);
  }
  const size_t half = text.size() / 2;
  if (half > 0 && odd >= half * 3 / 4 && even < half / 4) {
    return "it is UTF-16LE text (without a byte-order mark), not UTF-8" + std::string(kSaveAs);
  }
  if (half > 0 && even >= half * 3 / 4 && odd < half / 4) {
    return "it is UTF-16BE text (without a byte-order mark), not UTF-8" + std::string(kSaveAs);
  }
  size_t line = 1;
  for (size_t i = 0; i < nul; ++i) {
    // A CR LF is one line end, as NextLine takes it.
    if (text[i] == '\n' || (text[i] == '\r' && text[i + 1] != '\n')) ++line;
  }
  return "it holds a NUL byte (line " + std::to_string(line) + "), so it is no text file" +
         std::string(kSaveAs);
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

// "line 4", "lines 4 and 9", "lines 2, 4 and 9"; past ten, "lines 1, 2, ..., 10 and 5 more".
std::string LineList(const std::vector<int>& lines) {
  constexpr size_t kListed = 10;
  if (lines.size() == 1) return "line " + std::to_string(lines[0]);
  std::string list = "lines ";
  const size_t listed = std::min(lines.size(), kListed);
  for (size_t i = 0; i < listed; ++i) {
    if (i > 0) list += i + 1 == listed && lines.size() <= kListed ? " and " : ", ";
    list += std::to_string(lines[i]);
  }
  if (lines.size() > kListed) list += " and " + std::to_string(lines.size() - kListed) + " more";
  return list;
}

}  // namespace

PortsConfig ParsePortsConfig(std::string_view text, const std::string& file) {
  PortsConfig config;
  config.file = file;
  if (const std::optional<std::string> refusal = EncodingRefusal(text)) {
    config.unreadable = file + ": not read: " + *refusal;
    config.errors.push_back(config.unreadable);
    return config;
  }
  // Editors on other systems start a UTF-8 file with a byte-order mark.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  int line_number = 0;
  while (!text.empty()) {
    const std::string_view line = Trimmed(NextLine(text));
    ++line_number;
    if (line.empty() || line.front() == '#') continue;
    const std::string where = file + " line " + std::to_string(line_number) + ": ";
    // Every line that is not right counts against the defaults; one for a name of ours that is
    // not right refuses that name too, whatever other line maps it.
    const auto bad = [&](int com_number, bool ftdi_serial, const std::string& error) {
      config.bad_lines.push_back(line_number);
      if (com_number != 0) {
        std::string& refusal = config.com_errors[com_number];
        if (refusal.empty()) refusal = error;
        config.errors.push_back(error + " (refuses COM" + std::to_string(com_number) + ")");
      } else if (ftdi_serial) {
        if (config.ftdi_serial_error.empty()) config.ftdi_serial_error = error;
        config.errors.push_back(error + " (refuses the USB links)");
      } else {
        config.errors.push_back(error);
      }
    };
    const auto advice = [](const std::string& meant) {
      return meant.empty()     ? std::string()
             : meant[0] == 'f' ? std::string("; write it as ftdi-serial=SERIAL")
                               : "; write it as " + meant + "=PATH";
    };
    const size_t equals = line.find('=');
    if (equals == std::string_view::npos) {
      // "COM3 /dev/ttyUSB0", "COM3:/dev/ttyUSB0": meant for that very name.
      const std::string_view first = line.substr(0, line.find_first_of(" \t:"));
      const int number = ComNumber(first);
      const std::string error = where + "expected NAME=VALUE, got " + Shown(line);
      if (number != 0 || IsFtdiSerialName(first)) {
        bad(number, number == 0, error);
      } else {
        // The name a user may have meant stands before the value's path or a colon.
        bad(0, false, error + advice(MeantName(line.substr(0, line.find_first_of(":/")))));
      }
      continue;
    }
    const std::string_view name = Trimmed(line.substr(0, equals));
    const std::string_view value = Trimmed(line.substr(equals + 1));
    const int number = ComNumber(name);
    const bool ftdi_serial = IsFtdiSerialName(name);
    if (number == 0 && !ftdi_serial) {
      const std::string meant = MeantName(name);
      if (!meant.empty()) {
        bad(0, false, where + "name " + Shown(name) + " should be written " + meant);
      } else {
        bad(0, false,
            where + "unknown name " + Shown(name) + ", expected COM1..COM10 or ftdi-serial");
      }
      continue;
    }
    if (value.empty()) {
      bad(number, ftdi_serial, where + "no value for " + Shown(name));
      continue;
    }
    // A system call would stop at a NUL and open the device before it; other control bytes
    // are no part of a device path or serial number either.
    if (const std::optional<unsigned char> control = ControlByte(value)) {
      bad(number, ftdi_serial,
          where + "the value for " + Shown(name) + " holds the control byte " + Hex2(*control));
      continue;
    }
    // A comment is a line of its own: "COM1=/dev/ttyUSB0 # mine" would open a device named
    // with the comment, or none.
    if (value.find('#') != std::string_view::npos) {
      bad(number, ftdi_serial,
          where + "the value for " + Shown(name) +
              " holds a \"#\"; a comment must be a line of its own, starting with #");
      continue;
    }
    if (ftdi_serial) {
      config.ftdi_serial = value;
      config.ftdi_serial_line = line_number;
      continue;
    }
    const std::optional<std::string> device = PortsFileDevice(value);
    if (!device) {
      bad(number, false,
          where + "COM" + std::to_string(number) + " needs " + kPortsFileDeviceWanted + ", got " +
              Shown(value) + kPortsFileDeviceAdvice);
      continue;
    }
    config.com_paths[number] = *device;
    config.com_lines[number] = line_number;
  }
  return config;
}

bool UnderstoodWhole(const PortsConfig& config) { return config.bad_lines.empty(); }

std::string NoDefaultReason(const PortsConfig& config, int com_number) {
  if (UnderstoodWhole(config)) return {};
  const bool one = config.bad_lines.size() == 1;
  const std::string start = config.file + " " + LineList(config.bad_lines) +
                            (one ? " is" : " are") + " not understood, so ";
  const std::string until =
      " until " + std::string(one ? "it is" : "they are") + " fixed or removed";
  if (com_number == 0) {
    return start + "the USB links, which have no ftdi-serial line, take no first adapter found" +
           until;
  }
  return start + "COM" + std::to_string(com_number) +
         ", which has no line of its own, opens no default device" + until;
}

std::optional<ResolvedPort> PortsFileAnswer(const PortsConfig& config, int com_number) {
  // The file may have meant another device: never fall back to the default for it.
  if (!config.unreadable.empty()) {
    return ResolvedPort{{}, PortSource::kPortsFile, config.unreadable};
  }
  if (!config.com_errors[com_number].empty()) {
    return ResolvedPort{{}, PortSource::kPortsFile, config.com_errors[com_number]};
  }
  if (!config.com_paths[com_number].empty()) {
    return ResolvedPort{config.com_paths[com_number], PortSource::kPortsFile, {}};
  }
  // A file not understood whole may have meant this name in a line that is not right.
  if (std::string reason = NoDefaultReason(config, com_number); !reason.empty()) {
    return ResolvedPort{{}, PortSource::kPortsFile, std::move(reason)};
  }
  return std::nullopt;
}

std::string AdapterRefusal(const PortsConfig& config) {
  if (!config.unreadable.empty()) return config.unreadable;
  if (!config.ftdi_serial_error.empty()) return config.ftdi_serial_error;
  if (!config.ftdi_serial.empty()) return {};
  return NoDefaultReason(config, 0);
}

std::string NotUnderstoodAdvice(const PortsConfig& config) {
  if (!config.unreadable.empty() || UnderstoodWhole(config)) return {};
  return config.file + " is not understood whole: until " +
         (config.bad_lines.size() == 1 ? "that line is" : "those lines are") +
         " fixed or removed, only the names with a right line of their own are used; the "
         "other COM names open no default device, and without a right ftdi-serial line the USB "
         "links take no first adapter found. A comment is a line of its own that starts with #.";
}

std::vector<std::string> PortsFileErrorList(const PortsConfig& config, size_t shown) {
  std::vector<std::string> list(config.errors.begin(),
                                config.errors.begin() + std::min(shown, config.errors.size()));
  if (config.errors.size() > shown) {
    list.push_back("and " + std::to_string(config.errors.size() - shown) + " more");
  }
  if (std::string advice = NotUnderstoodAdvice(config); !advice.empty()) {
    list.push_back(std::move(advice));
  }
  return list;
}

int ComPortNumber(std::string_view name) { return ComNumber(name); }

int WindowsComNumber(std::string_view name) {
  // The device namespace's prefix, written with either slash.
  if (name.size() > 4 && (name[0] == '\\' || name[0] == '/') && name[1] == name[0] &&
      name[2] == '.' && name[3] == name[0]) {
    name.remove_prefix(4);
  } else if (!name.empty() && name.back() == ':') {
    name.remove_suffix(1);
  }
  return ComNameNumber(name, kHighestWindowsComNumber);
}

std::string WindowsComDevice(std::string_view name) {
  const int number = WindowsComNumber(name);
  return number == 0 ? std::string() : "\\\\.\\COM" + std::to_string(number);
}

}  // namespace varnel2
