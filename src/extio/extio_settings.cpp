#include "extio/extio_settings.h"

#include <cctype>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "common/file_open.h"
#include "common/parse_integer.h"
#include "common/settings_file.h"
#include "link/ports_config.h"

namespace varnel2::extio {
namespace {

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

bool StartsWithIgnoringCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && EqualsIgnoringCase(text.substr(0, prefix.size()), prefix);
}

// Decimal digits only, without sign, within 0..limit.
std::optional<int64_t> ParseDecimal(std::string_view text, int64_t limit) {
  if (text.empty() || text.size() > 9) return std::nullopt;
  int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  if (value > limit) return std::nullopt;
  return value;
}

// An optional minus sign and decimal digits.
std::optional<int64_t> ParseSigned(std::string_view text, int64_t limit) {
  const bool negative = !text.empty() && text.front() == '-';
  const std::optional<int64_t> value = ParseDecimal(negative ? text.substr(1) : text, limit);
  if (!value) return std::nullopt;
  return negative ? -*value : *value;
}

// An adapter's serial number: printable characters without blanks, as FTDI gives them.
bool ValidSerialNumber(std::string_view serial) {
  if (serial.empty() || serial.size() > 64) return false;
  for (char c : serial) {
    if (c <= ' ' || c > '~') return false;
  }
  return true;
}

}  // namespace

std::optional<ExtioLink> ParseExtioLink(std::string_view text) {
  std::string_view name = text;
  if (StartsWithIgnoringCase(name, "\\\\.\\")) name.remove_prefix(4);
  if (StartsWithIgnoringCase(name, "COM")) {
    std::string_view number = name.substr(3);
    if (!number.empty() && number.back() == ':') number.remove_suffix(1);
    const std::optional<int64_t> n = ParseDecimal(number, 255);
    if (!n || *n < 1 || number.front() == '0') return std::nullopt;
    return ExtioLink{LinkKind::kSerial, static_cast<int>(*n), {}};
  }
  if (name != text) return std::nullopt;
  if (EqualsIgnoringCase(text, "sim")) return ExtioLink{LinkKind::kSim, 0, {}};
  const size_t colon = text.find(':');
  const std::string_view kind = text.substr(0, colon);
  ExtioLink link;
  if (EqualsIgnoringCase(kind, "um232r")) {
    link.kind = LinkKind::kUm232r;
  } else if (EqualsIgnoringCase(kind, "usb-ftdi")) {
    link.kind = LinkKind::kUsbFtdi;
  } else {
    return std::nullopt;
  }
  link.com_number = 0;
  if (colon != std::string_view::npos) {
    const std::string_view serial = text.substr(colon + 1);
    if (!ValidSerialNumber(serial)) return std::nullopt;
    link.serial_number = std::string(serial);
  }
  return link;
}

std::string LinkText(const ExtioLink& link) {
  switch (link.kind) {
    case LinkKind::kSerial:
      return "COM" + std::to_string(link.com_number);
    case LinkKind::kSim:
      return "sim";
    case LinkKind::kUm232r:
    case LinkKind::kUsbFtdi: {
      std::string text = link.kind == LinkKind::kUm232r ? "um232r" : "usb-ftdi";
      if (!link.serial_number.empty()) text += ":" + link.serial_number;
      return text;
    }
  }
  return {};
}

int32_t LinkModeOf(const ExtioLink& link) {
  switch (link.kind) {
    case LinkKind::kSerial:
      return 1;
    case LinkKind::kUsbFtdi:
      return 12;
    case LinkKind::kUm232r:
    case LinkKind::kSim:
      return 11;
  }
  return 1;
}

std::string SerialDeviceName(int com_number) { return "\\\\.\\COM" + std::to_string(com_number); }

std::string RecordName(const ExtioLink& link) {
  switch (link.kind) {
    case LinkKind::kSerial:
      return ComPortNumber(LinkText(link)) != 0 ? LinkText(link)
                                                : SerialDeviceName(link.com_number);
    case LinkKind::kSim:
      return {};
    case LinkKind::kUm232r:
    case LinkKind::kUsbFtdi:
      return LinkText(link);
  }
  return {};
}

bool GetSetting(const ExtioSettings& settings, int index, std::string* description,
                std::string* value) {
  switch (index) {
    case 0:
      *description = "Link: COMn, um232r[:SERIAL], usb-ftdi[:SERIAL] or sim";
      *value = LinkText(settings.link);
      return true;
    case 1:
      *description = "Crystal trim, 0..255";
      *value = std::to_string(settings.trim);
      return true;
    case 2:
      *description = "Display offset in kHz, -20..20";
      *value = std::to_string(settings.offset_khz);
      return true;
    case 3:
      *description = "Port of a Varnel-2 program that owns the module, on 127.0.0.1 (0: none)";
      *value = std::to_string(settings.owner_port);
      return true;
    case 4:
      *description = "Reference: empty for the reference file, Hz (10000050.5) or ppm (+5 ppm)";
      *value = settings.reference ? ReferenceHzText(*settings.reference) : "";
      return true;
    default:
      return false;
  }
}

bool SetSetting(ExtioSettings& settings, int index, std::string_view value, std::string* error) {
  switch (index) {
    case 0: {
      const std::optional<ExtioLink> link = ParseExtioLink(value);
      if (!link) {
        *error = "unknown link \"" + std::string(value) +
                 "\": give COMn, um232r[:SERIAL], usb-ftdi[:SERIAL] or sim";
        return false;
      }
      settings.link = *link;
      settings.link_stored = true;
      return true;
    }
    case 1: {
      const std::optional<int64_t> trim = ParseDecimal(value, 255);
      if (!trim) {
        *error = "crystal trim \"" + std::string(value) + "\" is not a number 0..255";
        return false;
      }
      settings.trim = static_cast<uint8_t>(*trim);
      settings.trim_stored = true;
      return true;
    }
    case 2: {
      const std::optional<int64_t> offset = ParseSigned(value, 20);
      if (!offset) {
        *error = "display offset \"" + std::string(value) + "\" is not a number -20..20";
        return false;
      }
      settings.offset_khz = static_cast<int32_t>(*offset);
      settings.offset_stored = true;
      return true;
    }
    case 3: {
      const std::optional<int64_t> port = ParseDecimal(value, 65535);
      if (!port) {
        *error = "owner port \"" + std::string(value) + "\" is not a number 0..65535";
        return false;
      }
      settings.owner_port = static_cast<uint16_t>(*port);
      return true;
    }
    case 4: {
      if (value.empty()) {
        settings.reference.reset();
        return true;
      }
      std::string_view text = value;
      while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
      std::optional<Reference> reference;
      std::string why;
      if (text.size() > 3 && EqualsIgnoringCase(text.substr(text.size() - 3), "ppm")) {
        text.remove_suffix(3);
        while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
        reference = ParseReferencePpm(text, &why);
      } else {
        reference = ParseReferenceHz(text, &why);
      }
      if (!reference) {
        *error = "reference \"" + std::string(value) + "\": " + why;
        return false;
      }
      settings.reference = *reference;
      return true;
    }
    default:
      *error = "no setting " + std::to_string(index);
      return false;
  }
}

std::optional<Reference> ReferenceInForce(const ExtioSettings& settings, std::string* error) {
  if (settings.reference) return settings.reference;
  return ReadReferenceFile(error);
}

std::string TakeWindowSettings(ExtioSettings& settings, const std::string& init_txt_path) {
  // Read as the window reads it, by the name as it is (on Windows through the wide calls).
  SettingsLines lines;
  SettingsFileReader file;
  if (!file.Open(init_txt_path)) {
    std::error_code ec;
    if (!std::filesystem::exists(FileSystemPath(init_txt_path), ec) && !ec) return {};
    return "the window's settings \"" + init_txt_path +
           "\" cannot be read; the link, trim and offset are the defaults";
  }
  try {
    for (std::string& line : lines) line = file.ReadLine();
    file.Close();
  } catch (const std::runtime_error& error) {
    return std::string(error.what()) + "; the link, trim and offset are the defaults";
  }
  if (!settings.offset_stored) {
    const int32_t offset = ParseInteger(lines[8]);
    // The window's slider holds the offset within its range.
    if (offset >= ExtioSettings::kLowestOffset && offset <= ExtioSettings::kHighestOffset) {
      settings.offset_khz = offset;
    }
  }
  if (!settings.trim_stored) {
    const int32_t trim = ParseInteger(lines[9]);
    if (trim >= 0 && trim <= 255) settings.trim = static_cast<uint8_t>(trim);
  }
  if (!settings.link_stored) {
    const int32_t mode = ParseInteger(lines[10]);
    if (mode >= 1 && mode <= 10) {
      settings.link = ExtioLink{LinkKind::kSerial, mode, {}};
    } else if (mode == 11) {
      settings.link = ExtioLink{LinkKind::kUm232r, 0, {}};
    } else if (mode == 12) {
      settings.link = ExtioLink{LinkKind::kUsbFtdi, 0, {}};
    }
  }
  return {};
}

int64_t LowestLoHz(const ExtioSettings& settings) {
  return (int64_t{20} + settings.offset_khz) * 1000;
}

int64_t HighestLoHz(const ExtioSettings& settings) {
  return (int64_t{30000} + settings.offset_khz) * 1000;
}

}  // namespace varnel2::extio
