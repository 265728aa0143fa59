#include "common/settings_file.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "common/file_replace.h"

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
    ended_ = true;
    return std::nullopt;
  }
  return byte;
}

std::string SettingsLineReader::ReadLine() {
  std::string line;
  std::optional<uint8_t> byte = Next();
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

namespace {

// The settings file is the user's: a link stays a link (the file it ends at is replaced), a
// file kept read-only is left alone, one in a folder that takes no new file is written in
// place, and each save is synced with its folder.
ReplacePolicy SettingsPolicy(SettingsFileSystem& files) {
  ReplacePolicy policy;
  policy.links = ReplacePolicy::Links::kReplaceTarget;
  policy.refuse_read_only = true;
  policy.hard_links_in_place = false;
  policy.in_place_when_folder_is_closed = true;
  policy.in_place_when_not_replaceable = false;
  policy.others_in_place = false;
  policy.remove_on_signal = false;
  policy.sync_file = true;
  policy.sync_folder = true;
  policy.rename = [&files](const std::string& from, const std::string& to) {
    return files.Rename(from, to);
  };
  return policy;
}

}  // namespace

SaveOutcome SaveSettingsFile(const std::string& path, const SettingsLines& lines,
                             SettingsFileSystem& files) {
  const ReplaceResult result =
      ReplaceWholeFile(path, BuildSettingsFileContent(lines), SettingsPolicy(files));
  switch (result.outcome) {
    case ReplaceResult::Outcome::kReplaced:
    case ReplaceResult::Outcome::kWrittenInPlace:
      return SaveOutcome::kSaved;
    case ReplaceResult::Outcome::kRefused:
      return SaveOutcome::kNotSaved;
    case ReplaceResult::Outcome::kFailed:
      break;
  }
  // A file that cannot be opened or made, or that may not be replaced (a sticky folder), is
  // passed over as a read-only one is; any other failure (an I/O error, a full disk, a file
  // mounted over init.txt) leaves the old file but must not pass for a save.
  if (result.step == ReplaceResult::Step::kOpen ||
      (result.step == ReplaceResult::Step::kReplace &&
       (result.error == EACCES || result.error == EPERM))) {
    return SaveOutcome::kNotSaved;
  }
  const char* what =
      result.step == ReplaceResult::Step::kClose ? "Could not close \"" : "Could not write \"";
  throw std::runtime_error(what + path + "\": " + result.reason);
}

}  // namespace varnel2
