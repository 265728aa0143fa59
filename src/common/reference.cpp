#include "common/reference.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#include "common/file_open.h"
#include "common/file_replace.h"
#include "common/user_folders.h"

namespace varnel2 {
namespace {

namespace fs = std::filesystem;

constexpr char kFileName[] = "reference.conf";
constexpr std::uintmax_t kMaxFileBytes = 4096;
// One ppm of the nominal reference, in mHz.
constexpr int64_t kMillihertzPerPpm = kNominalReferenceMillihertz / 1'000'000;

std::string Quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) {
      static constexpr char kDigits[] = "0123456789ABCDEF";
      out += "\\x";
      out += kDigits[byte >> 4];
      out += kDigits[byte & 0x0F];
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// A decimal number with an optional sign and at most `decimals` digits after the point, as a
// whole number of 10^-decimals units. Short of 18 digits, so that nothing overflows.
std::optional<int64_t> ParseFixed(std::string_view text, int decimals, bool allow_sign) {
  bool negative = false;
  if (allow_sign && !text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  const size_t point = text.find('.');
  const std::string_view whole = text.substr(0, point);
  const std::string_view fraction =
      point == std::string_view::npos ? std::string_view() : text.substr(point + 1);
  if (whole.empty() || whole.size() > 12 || static_cast<int>(fraction.size()) > decimals) {
    return std::nullopt;
  }
  if (point != std::string_view::npos && fraction.empty()) return std::nullopt;
  int64_t value = 0;
  for (char c : whole) {
    if (c < '0' || c > '9') return std::nullopt;
    value = 10 * value + (c - '0');
  }
  for (int i = 0; i < decimals; ++i) {
    const char c = i < static_cast<int>(fraction.size()) ? fraction[i] : '0';
    if (c < '0' || c > '9') return std::nullopt;
    value = 10 * value + (c - '0');
  }
  return negative ? -value : value;
}

// Digits of value / 10^decimals with exactly `decimals` places.
std::string FixedText(int64_t value, int decimals) {
  const bool negative = value < 0;
  std::string digits = std::to_string(negative ? -value : value);
  if (static_cast<int>(digits.size()) <= decimals) {
    digits.insert(0, static_cast<size_t>(decimals + 1) - digits.size(), '0');
  }
  std::string out(negative ? 1 : 0, '-');
  out.append(digits, 0, digits.size() - static_cast<size_t>(decimals));
  out.push_back('.');
  out.append(digits, digits.size() - static_cast<size_t>(decimals));
  return out;
}

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) {
    text.remove_suffix(1);
  }
  return text;
}

bool InRange(int64_t millihertz) {
  const int64_t limit = kMaxDeviationPpm * kMillihertzPerPpm;
  return millihertz >= kNominalReferenceMillihertz - limit &&
         millihertz <= kNominalReferenceMillihertz + limit;
}

std::string TooFar(const std::string& what) {
  return what + " is more than " + std::to_string(kMaxDeviationPpm) +
         " ppm away from 10000000 Hz: that is no crystal running off frequency";
}

}  // namespace

std::optional<Reference> ReferenceFromMillihertz(int64_t millihertz, std::string* error) {
  if (!InRange(millihertz)) {
    *error = TooFar("the reference " + FixedText(millihertz, 3) + " Hz");
    return std::nullopt;
  }
  return Reference{millihertz};
}

std::optional<Reference> ParseReferenceHz(std::string_view text, std::string* error) {
  const std::optional<int64_t> millihertz = ParseFixed(text, 3, false);
  if (!millihertz) {
    *error = "the reference " + Quoted(text) +
             " is not a frequency in Hz (digits, up to three decimals: 10000050.5)";
    return std::nullopt;
  }
  if (!InRange(*millihertz)) {
    *error = TooFar("the reference " + Quoted(text));
    return std::nullopt;
  }
  return Reference{*millihertz};
}

std::optional<Reference> ParseReferencePpm(std::string_view text, std::string* error) {
  // Ten-thousandths of a ppm are exactly mHz of the nominal reference.
  const std::optional<int64_t> ten_thousandths = ParseFixed(text, 4, true);
  if (!ten_thousandths) {
    *error = "the deviation " + Quoted(text) +
             " is not a number of ppm (a sign, digits, up to four decimals: +5, -2.41)";
    return std::nullopt;
  }
  if (*ten_thousandths > 10'000 * kMaxDeviationPpm ||
      *ten_thousandths < -10'000 * kMaxDeviationPpm) {
    *error = "the deviation " + Quoted(text) + " is more than " + std::to_string(kMaxDeviationPpm) +
             " ppm: that is no crystal running off frequency";
    return std::nullopt;
  }
  return Reference{kNominalReferenceMillihertz + *ten_thousandths * (kMillihertzPerPpm / 10'000)};
}

std::string ReferenceHzText(const Reference& reference) {
  return FixedText(reference.millihertz, 3);
}

std::string ReferencePpmText(const Reference& reference) {
  const int64_t ten_thousandths =
      (reference.millihertz - kNominalReferenceMillihertz) / (kMillihertzPerPpm / 10'000);
  std::string out(ten_thousandths < 0 ? 0 : 1, '+');
  out.append(FixedText(ten_thousandths, 4));
  return out;
}

std::string ReferenceText(const Reference& reference) {
  return ReferenceHzText(reference) + " Hz (" + ReferencePpmText(reference) + " ppm)";
}

std::string ReferenceFilePath() {
  const std::string folder = ConfigDirectory();
  if (folder.empty()) return {};
  return InFolder(folder, kFileName);
}

std::string ReferenceFileText(const Reference& reference) {
  return "# The Varnel-2 module's reference as its crystal really runs, " +
         ReferencePpmText(reference) +
         " ppm from 10000000 Hz.\n"
         "# Written by varnel2ctl calibrate; ppm=PPM instead of reference_hz=HZ is taken too.\n"
         "reference_hz=" +
         ReferenceHzText(reference) + "\n";
}

std::optional<Reference> ParseReferenceFile(std::string_view text, std::string* error) {
  std::optional<Reference> reference;
  size_t line_number = 0;
  while (!text.empty()) {
    ++line_number;
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    line = Trimmed(line.substr(0, line.find('#')));
    if (line.empty()) continue;
    const std::string where = "line " + std::to_string(line_number) + ": ";
    const size_t equals = line.find('=');
    if (equals == std::string_view::npos) {
      *error = where + Quoted(line) + " is not reference_hz=HZ or ppm=PPM";
      return std::nullopt;
    }
    const std::string_view key = Trimmed(line.substr(0, equals));
    const std::string_view value = Trimmed(line.substr(equals + 1));
    if (key != "reference_hz" && key != "ppm") {
      *error = where + "unknown key " + Quoted(key) + " (reference_hz or ppm)";
      return std::nullopt;
    }
    if (reference) {
      *error = where + "a second reference: give one reference_hz= or one ppm= line";
      return std::nullopt;
    }
    std::string why;
    reference =
        key == "reference_hz" ? ParseReferenceHz(value, &why) : ParseReferencePpm(value, &why);
    if (!reference) {
      *error = where + why;
      return std::nullopt;
    }
  }
  if (!reference) {
    *error = "it holds no reference_hz= or ppm= line";
    return std::nullopt;
  }
  return reference;
}

std::optional<Reference> ReadReferenceFile(std::string* error) {
  const std::string path = ReferenceFilePath();
  if (path.empty()) return Reference{};
  // The name as the system's calls take it: on Windows a user folder outside the ANSI code page
  // (C:\Users\Дмитрий) must reach this very file.
  const fs::path file_path = FileSystemPath(path);
  std::error_code ec;
  const fs::file_status status = fs::status(file_path, ec);
  if (status.type() == fs::file_type::not_found) return Reference{};
  std::string why;
  std::optional<Reference> reference;
  if (ec) {
    why = ec.message();
  } else if (status.type() != fs::file_type::regular) {
    why = "not a regular file";
  } else if (fs::file_size(file_path, ec) > kMaxFileBytes || ec) {
    why = ec ? ec.message() : "larger than any such file";
  } else {
    std::ifstream file(file_path, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(file)),
                           std::istreambuf_iterator<char>());
    if (!file.is_open() || file.bad()) {
      why = "it cannot be read";
    } else {
      reference = ParseReferenceFile(text, &why);
    }
  }
  if (!reference) *error = "the reference file \"" + path + "\" is not used: " + why;
  return reference;
}

bool WriteReferenceFile(const Reference& reference, std::string* error) {
  const std::string path = ReferenceFilePath();
  if (path.empty()) {
    *error = "there is no settings folder (neither XDG_CONFIG_HOME nor HOME is set)";
    return false;
  }
  const fs::path target = FileSystemPath(path);
  std::error_code ec;
  fs::create_directories(target.parent_path(), ec);
  if (ec) {
    *error = "cannot create \"" + PathName(target.parent_path()) + "\": " + ec.message();
    return false;
  }
  // The user's own file, as the ports file is: a link (a dotfiles folder) stays a link, a file
  // the user made read-only is left alone, and the new file goes when a signal ends the
  // command.
  ReplacePolicy policy;
  policy.links = ReplacePolicy::Links::kReplaceTarget;
  policy.refuse_read_only = true;
  policy.hard_links_in_place = true;
  policy.remove_on_signal = true;
  const ReplaceResult result = ReplaceWholeFile(path, ReferenceFileText(reference), policy);
  if (result.ok()) return true;
  *error =
      (result.step == ReplaceResult::Step::kReplace ? "cannot replace \"" : "cannot write \"") +
      path + "\": " + result.reason;
  return false;
}

bool RemoveReferenceFile(std::string* error) {
  const std::string path = ReferenceFilePath();
  if (path.empty()) return true;
  std::error_code ec;
  fs::remove(FileSystemPath(path), ec);
  if (ec) {
    *error = "cannot remove \"" + path + "\": " + ec.message();
    return false;
  }
  return true;
}

}  // namespace varnel2
