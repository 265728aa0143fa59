#include "common/last_frequency.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "common/file_replace.h"
#include "common/link_mode.h"
#include "common/text.h"
#include "common/user_folders.h"

namespace varnel2 {
namespace {

// More than any file of ours holds: a larger one is not ours.
constexpr size_t kMaxFileBytes = 4096;
constexpr char kRecordFolder[] = "last-frequency";
constexpr std::string_view kUnknownRegisters = "unknown";
// File names stay well below the usual limit of 255 bytes.
constexpr size_t kMaxNameBytes = 160;

// CON, PRN, AUX, NUL, COM0..COM9, LPT0..LPT9 in any case, alone or before a '.'.
bool IsWindowsDeviceName(std::string_view name) {
  const std::string_view stem = name.substr(0, name.find('.'));
  std::string upper;
  for (const char c : stem) upper += static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  if (upper == "CON" || upper == "PRN" || upper == "AUX" || upper == "NUL") return true;
  return upper.size() == 4 && (upper.rfind("COM", 0) == 0 || upper.rfind("LPT", 0) == 0) &&
         upper[3] >= '0' && upper[3] <= '9';
}

// The link's name as a file name: safe on every file system, no hidden file, no separator.
std::string FileName(std::string_view link) {
  std::string name;
  for (const char c : link) {
    const auto byte = static_cast<unsigned char>(c);
    const bool plain = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
                       (byte >= '0' && byte <= '9') || byte == '_' || byte == '-' ||
                       (byte == '.' && !name.empty());
    if (plain) {
      name += c;
    } else {
      name += '%' + HexByte(byte);
    }
  }
  // Windows takes CON, NUL, COM1 and the like, with any extension, for its devices wherever
  // they stand in a path: such a name gets its first letter escaped there ("%43OM3").
  if (DeviceNamesReserved() && IsWindowsDeviceName(name)) {
    name.replace(0, 1, '%' + HexByte(static_cast<uint8_t>(name[0])));
  }
  if (name.size() > kMaxNameBytes) {
    // A very long device path: its start and a hash of the whole.
    uint64_t hash = 14695981039346656037u;
    for (const char c : link) hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211u;
    name.resize(kMaxNameBytes - 17);
    name += '~';
    for (int shift = 56; shift >= 0; shift -= 8)
      name += HexByte(static_cast<uint8_t>(hash >> shift));
  }
  return name;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The link a record's file name was made from (FileName undone); a shortened long name gives
// its start only, which is never the name of an adapter or of the virtual module.
std::string LinkOfFileName(std::string_view name) {
  std::string link;
  for (size_t i = 0; i < name.size(); ++i) {
    if (name[i] == '%' && i + 2 < name.size() && HexDigit(name[i + 1]) >= 0 &&
        HexDigit(name[i + 2]) >= 0) {
      link += static_cast<char>(HexDigit(name[i + 1]) * 16 + HexDigit(name[i + 2]));
      i += 2;
    } else {
      link += name[i];
    }
  }
  return link;
}

bool IsVirtualModuleLink(std::string_view link) { return link == "sim" || link == "sim-serial"; }

// The serial number an adapter link names ("um232r:A1" gives "A1"); empty for any other link.
std::string_view AdapterSerial(std::string_view link) {
  for (const std::string_view prefix : {"um232r:", "usb-ftdi:"}) {
    if (link.size() > prefix.size() && link.substr(0, prefix.size()) == prefix) {
      return link.substr(prefix.size());
    }
  }
  return {};
}

std::optional<int64_t> Decimal(std::string_view text) {
  int64_t value = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (text.empty() || ec != std::errc() || ptr != end) return std::nullopt;
  return value;
}

// Keeping a record goes on beside a command's own work: errno stays what that work left, for
// the command to report (a standard output that failed, say).
class ErrnoKept {
 public:
  ErrnoKept() : saved_(errno) {}
  ~ErrnoKept() { errno = saved_; }
  ErrnoKept(const ErrnoKept&) = delete;
  ErrnoKept& operator=(const ErrnoKept&) = delete;

 private:
  int saved_;
};

// The bytes of a line as a warning may quote them: no control bytes, nothing outside ASCII.
std::string Printable(std::string_view text) {
  std::string shown;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    shown += byte < 0x20 || byte >= 0x7F ? '?' : c;
  }
  return shown;
}

// "C9 2B 17 0A 7F": five bytes, two hexadecimal digits each, one space between.
std::optional<ModuleRegisters> ParseRegisters(std::string_view text) {
  ModuleRegisters registers{};
  if (text.size() != registers.size() * 3 - 1) return std::nullopt;
  for (size_t i = 0; i < registers.size(); ++i) {
    const int high = HexDigit(text[3 * i]);
    const int low = HexDigit(text[3 * i + 1]);
    if (high < 0 || low < 0 || (i + 1 < registers.size() && text[3 * i + 2] != ' ')) {
      return std::nullopt;
    }
    registers[i] = static_cast<uint8_t>(high * 16 + low);
  }
  return registers;
}

// The folder of the records, reached inside the state folder without following any link;
// null, with *why set (empty when it simply does not exist yet), when it cannot be opened.
std::unique_ptr<UntrustedFolder> RecordFolder(bool create, std::string* why) {
  const std::string directory = StateDirectory();
  int error = 0;
  std::unique_ptr<UntrustedFolder> state = UntrustedFolder::Open(directory, create, &error);
  std::unique_ptr<UntrustedFolder> records;
  if (state) records = state->Folder(kRecordFolder, create, &error);
  if (records) return records;
  const std::string path = state ? InFolder(state->path(), kRecordFolder) : directory;
  if (error == ENOENT && !create) {
    why->clear();
  } else if (error == ELOOP) {
    *why = "\"" + path + "\" is a symbolic link";
  } else {
    *why = (create ? "cannot create \"" : "cannot open \"") + path + "\": " + std::strerror(error);
  }
  return nullptr;
}

// The record kept for the link (see ReadLinkRecord); *stamp, when given, the file's stamp
// taken before it was read.
std::optional<LinkRecord> ReadRecordFile(std::string_view link, std::string* stamp,
                                         std::string* warning) {
  const ErrnoKept errno_kept;
  const std::string path = LastFrequencyPath(link);
  if (path.empty()) return std::nullopt;
  std::string why;
  std::optional<LinkRecord> record;
  const std::unique_ptr<UntrustedFolder> folder = RecordFolder(false, &why);
  if (folder) {
    const std::string name = FileName(link);
    if (stamp != nullptr) *stamp = folder->Stamp(name);
    const UntrustedFolder::Read read = folder->ReadFile(name, kMaxFileBytes);
    if (read.status == UntrustedFolder::Read::Status::kMissing) return std::nullopt;
    if (read.status == UntrustedFolder::Read::Status::kRead) {
      record = ParseLinkRecord(read.content, &why);
    } else {
      why = read.why;
    }
  }
  if (!record && !why.empty() && warning != nullptr) {
    *warning = "the last frequency kept in \"" + path + "\" is ignored: " + why;
  }
  return record;
}

std::string FileStamp(std::string_view link) {
  const ErrnoKept errno_kept;
  std::string ignored;
  const std::unique_ptr<UntrustedFolder> folder = RecordFolder(false, &ignored);
  return folder ? folder->Stamp(FileName(link)) : std::string();
}

// The state folder's records are the programs' own: replaced whatever their permissions,
// never through a link or into a hard link's other names, synced with their folder, the new
// file removed when a signal ends the program.
ReplacePolicy RecordPolicy() {
  ReplacePolicy policy;
  policy.links = ReplacePolicy::Links::kRefuse;
  policy.refuse_read_only = false;
  policy.hard_links_in_place = false;
  policy.in_place_when_folder_is_closed = false;
  policy.in_place_when_not_replaceable = false;
  policy.others_in_place = false;
  policy.remove_on_signal = true;
  policy.sync_file = true;
  policy.sync_folder = true;
  return policy;
}

bool WriteRecordFile(std::string_view link, const std::string& content, std::string* error) {
  const ErrnoKept errno_kept;
  const std::unique_ptr<UntrustedFolder> folder = RecordFolder(true, error);
  if (!folder) return false;
  const std::string path = InFolder(folder->path(), FileName(link));
  const ReplaceResult result = folder->Replace(FileName(link), content, RecordPolicy());
  if (result.ok()) return true;
  const char* what =
      result.step == ReplaceResult::Step::kReplace ? "cannot replace \"" : "cannot write \"";
  *error = what + path + "\": " + result.reason;
  return false;
}

}  // namespace

std::string WindowLinkName(int32_t link_mode) {
  if (IsComLinkMode(link_mode)) return "COM" + std::to_string(link_mode);
  if (link_mode == kUm232rLinkMode) return "um232r";
  if (link_mode == kUsbFtdiLinkMode) return "usb-ftdi";
  return {};
}

std::string WindowRecordName(int32_t link_mode, bool virtual_module) {
  if (!virtual_module) return WindowLinkName(link_mode);
  if (IsComLinkMode(link_mode)) return "sim-serial";
  if (IsUsbLinkMode(link_mode)) return "sim";
  return {};
}

bool MayBeOneModule(std::string_view link, std::string_view other) {
  if (IsVirtualModuleLink(link) != IsVirtualModuleLink(other)) return false;
  const std::string_view serial = AdapterSerial(link);
  const std::string_view other_serial = AdapterSerial(other);
  return serial.empty() || other_serial.empty() || serial == other_serial;
}

std::string LastFrequencyPath(std::string_view link) {
  const std::string directory = StateDirectory();
  if (directory.empty()) return {};
  return InFolder(InFolder(directory, "last-frequency"), FileName(link));
}

std::string LinkRecordText(std::string_view link, const LinkRecord& record) {
  std::string shown;
  for (const char c : link) shown += static_cast<unsigned char>(c) < 0x20 ? '?' : c;
  std::string text = "# What link " + shown +
                     " last received from varnel2 or varnel2ctl; varnel2ctl serve starts from "
                     "it.\n";
  if (record.frequency) {
    text += "setting_khz=" + std::to_string(record.frequency->setting_khz) +
            "\naim_hz=" + std::to_string(record.frequency->aim_hz) + "\n";
  }
  text += "registers=";
  if (record.registers) {
    for (size_t i = 0; i < record.registers->size(); ++i) {
      if (i > 0) text += ' ';
      text += HexByte((*record.registers)[i]);
    }
  } else {
    text += kUnknownRegisters;
  }
  return text + "\n";
}

std::optional<LinkRecord> ParseLinkRecord(std::string_view text, std::string* error) {
  std::optional<int64_t> setting;
  std::optional<int64_t> aim;
  std::optional<std::string_view> registers;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line.front() == '#') continue;
    const size_t equals = line.find('=');
    const std::string_view key = line.substr(0, equals);
    const std::string_view value =
        equals == std::string_view::npos ? std::string_view() : line.substr(equals + 1);
    if (equals != std::string_view::npos && key == "registers" && !registers) {
      registers = value;
      continue;
    }
    std::optional<int64_t>* slot = key == "setting_khz" ? &setting
                                   : key == "aim_hz"    ? &aim
                                                        : nullptr;
    if (equals == std::string_view::npos || slot == nullptr || slot->has_value()) {
      *error = "unexpected line \"" + Printable(line.substr(0, 40)) + "\"";
      return std::nullopt;
    }
    *slot = Decimal(value);
    if (!*slot) {
      *error = std::string(key) + " is not a whole number";
      return std::nullopt;
    }
  }
  LinkRecord record;
  // A record of what was sent after an upload, before any frequency was kept, has none.
  if (setting || aim || !registers) {
    if (!setting || !aim) {
      *error = setting ? "aim_hz is missing" : "setting_khz is missing";
      return std::nullopt;
    }
    if (*setting < 20 || *setting > 30000) {
      *error = "setting_khz " + std::to_string(*setting) + " is outside 20..30000";
      return std::nullopt;
    }
    if (*aim < *setting * 1000 - 500 || *aim > *setting * 1000 + 500) {
      *error = "aim_hz " + std::to_string(*aim) + " is not within 500 Hz of the setting";
      return std::nullopt;
    }
    record.frequency = LastFrequency{static_cast<int32_t>(*setting), *aim};
  }
  if (registers && *registers != kUnknownRegisters) {
    record.registers = ParseRegisters(*registers);
    if (!record.registers) {
      *error = "registers is not five hexadecimal bytes or \"unknown\"";
      return std::nullopt;
    }
  }
  return record;
}

std::optional<LinkRecord> ReadLinkRecord(std::string_view link, std::string* warning,
                                         std::string* stamp) {
  if (stamp != nullptr) stamp->clear();
  return ReadRecordFile(link, stamp, warning);
}

std::string LinkRecordStamp(std::string_view link) {
  return LastFrequencyPath(link).empty() ? std::string() : FileStamp(link);
}

std::optional<LastFrequency> ReadLastFrequency(std::string_view link, std::string* warning) {
  const std::optional<LinkRecord> record = ReadLinkRecord(link, warning);
  if (!record) return std::nullopt;
  return record->frequency;
}

bool WriteLinkRecord(std::string_view link, const LinkRecord& record, std::string* error) {
  const std::string path = LastFrequencyPath(link);
  if (path.empty()) {
    *error = "there is no state folder (neither XDG_STATE_HOME nor HOME is set)";
    return false;
  }
  return WriteRecordFile(link, LinkRecordText(link, record), error);
}

bool ForgetModuleRegisters(std::string_view link, std::string* error) {
  if (LastFrequencyPath(link).empty()) return true;
  // A damaged file holds no frequency to keep: it is replaced by a record of nothing known.
  std::string damaged;
  std::optional<LinkRecord> record = ReadLinkRecord(link, &damaged);
  if (!record && damaged.empty()) return true;
  if (!record) record.emplace();
  record->registers.reset();
  return WriteLinkRecord(link, *record, error);
}

bool LinkRecordWatch::Changed() {
  std::string stamp;
  std::optional<LinkRecord> current;
  if (!LastFrequencyPath(link_).empty()) {
    if (FileStamp(link_) == stamp_ && !stamp_.empty()) return false;
    current = ReadRecordFile(link_, &stamp, nullptr);
  }
  stamp_ = stamp;
  if (current == record_) return false;
  record_ = current;
  return true;
}

bool LinkRecordWatch::OthersChanged() {
  std::optional<std::map<std::string, std::string>> others;
  if (!LastFrequencyPath(link_).empty()) {
    const ErrnoKept errno_kept;
    std::string why;
    const std::unique_ptr<UntrustedFolder> folder = RecordFolder(false, &why);
    if (folder) {
      if (const std::optional<std::vector<std::string>> names = folder->Names()) {
        others.emplace();
        const std::string own = FileName(link_);
        for (const std::string& name : *names) {
          // Names with a leading '.' are files being written, never records.
          if (name == own || name.front() == '.' || !MayBeOneModule(link_, LinkOfFileName(name))) {
            continue;
          }
          (*others)[name] = folder->Stamp(name);
        }
      }
    } else if (why.empty()) {
      // No folder yet: no records at all.
      others.emplace();
    }
  }
  const bool changed = looked_at_others_ && (!others || !others_ || *others != *others_);
  looked_at_others_ = true;
  others_ = std::move(others);
  return changed;
}

bool LinkRecordWatch::Write(const LinkRecord& record, std::string* error) {
  if (!WriteLinkRecord(link_, record, error)) return false;
  record_ = record;
  // Read again at the next look, in case another program wrote it right after.
  stamp_.clear();
  return true;
}

}  // namespace varnel2
