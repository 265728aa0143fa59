#pragma once

// What each link last received from our programs (varnel2, varnel2ctl set, serve, upload),
// kept in the state folder (StateDirectory()): the module cannot be read back, so this record
// is all that is known of it. The server starts from its frequency, and sends no frame for a
// tuning only when the record says the module holds exactly those registers. A file that is
// missing or damaged means nothing is known.
//
// One file per link, "<state>/last-frequency/<link>" (the link's name with every byte other
// than letters, digits, '.', '_' and '-' written as %XX), so that programs on different links
// never write the same file; each file is replaced whole, in one step.
//
// Who writes it: a frame that reached the link without a reported error records its frequency
// and registers; anything else sent on the link (an upload, a frame that failed) keeps the
// frequency and marks the registers unknown. Once a file is kept, every program writes it again
// for whatever it sends, even when the content stays the same. The virtual module keeps its record
// under its own names ("sim", "sim-serial"), never a real link's.
//
// One module answers to several names (COM3 mapped to /dev/ttyUSB0, the same port by its
// /dev/serial/by-id link, um232r and um232r:SERIAL, usb-ftdi), and each name has a record of
// its own. So a record tells what the module holds only while no record of another name that
// may lead to the same module (MayBeOneModule) has been written since: LinkRecordWatch's
// OthersChanged says when one was.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace varnel2 {

struct LastFrequency {
  int32_t setting_khz = 0;  // the module's setting, 20..30000 kHz, without any offset
  int64_t aim_hz = 0;       // the frequency aimed at, in Hz: setting_khz x 1000 unless aimed
                            // to the Hz, then within 500 Hz of it
  bool operator==(const LastFrequency&) const = default;
};

// The bytes of the registers that decide the module's output, as a programming frame writes
// them: 0x40, 0x41, 0x42 (P and Q), 0x0C (post divider) and 0x13 (crystal trim).
using ModuleRegisters = std::array<uint8_t, 5>;

// What a link last received.
struct LinkRecord {
  // The frequency of the last frame that reached the link without a reported error.
  std::optional<LastFrequency> frequency;
  // The registers the module holds: known only while that frame is the last thing sent on the
  // link. Unknown after an upload or a frame that failed, and in files of older versions
  // (which kept no trim).
  std::optional<ModuleRegisters> registers;
  bool operator==(const LinkRecord&) const = default;
};

// The names of the window's links, LinkMode 1..12: COM1..COM10, "um232r", "usb-ftdi" (the
// same names varnel2ctl takes); empty for any other value.
std::string WindowLinkName(int32_t link_mode);

// The name the window keeps a link's record under: WindowLinkName, or on the virtual module
// "sim-serial" for the serial links and "sim" for the adapters (varnel2ctl's names for it).
std::string WindowRecordName(int32_t link_mode, bool virtual_module);

// False only when the records of the two links are surely of different modules: one of them
// is the virtual module's and the other a real link's, or both name an adapter by its serial
// number ("um232r:A1", "usb-ftdi:B2") and the numbers differ. Any other two names may lead to
// one module.
bool MayBeOneModule(std::string_view link, std::string_view other);

// The file that keeps the link's record; empty when there is no state folder.
std::string LastFrequencyPath(std::string_view link);

// The link's record, or nullopt when none is kept. *warning (when given) says why a file that
// is there was not taken: it cannot be read or is damaged. *stamp (when given) is the file's
// LinkRecordStamp, taken just before it was read.
std::optional<LinkRecord> ReadLinkRecord(std::string_view link, std::string* warning,
                                         std::string* stamp = nullptr);

// The identity of the link's record file as it is now (device, inode, size, change times), by
// which a program tells whether anyone replaced or removed the file since it last looked;
// empty when there is no file (or no state folder).
std::string LinkRecordStamp(std::string_view link);

// The frequency the link's record holds, or nullopt (see ReadLinkRecord).
std::optional<LastFrequency> ReadLastFrequency(std::string_view link, std::string* warning);

// Keeps the record for the link, creating the folders when missing; the old file is replaced
// only by a complete new one, synced to disk. False, with *error set, when it cannot be
// written (or there is no state folder).
bool WriteLinkRecord(std::string_view link, const LinkRecord& record, std::string* error);

// After anything but a programming frame that went out cleanly (an upload, a frame that
// failed): the registers become unknown, the frequency kept stays. A record that said so
// already is written again all the same, so that the programs on the module's other names see
// that something was sent. Nothing to do, and true, when there is no state folder or nothing
// is kept; false, with *error set, when the record cannot be written.
bool ForgetModuleRegisters(std::string_view link, std::string* error);

// The text of such a file, and the record it holds (nullopt, with *error set, when damaged).
std::string LinkRecordText(std::string_view link, const LinkRecord& record);
std::optional<LinkRecord> ParseLinkRecord(std::string_view text, std::string* error);

// One program's view of a link's record: what it last wrote or read, so that it can tell when
// another program has sent on the link since. The file is read again only when it changed.
class LinkRecordWatch {
 public:
  explicit LinkRecordWatch(std::string link) : link_(std::move(link)) {}

  const std::string& link() const { return link_; }
  // True when there is a state folder to keep the record in.
  bool kept() const { return !LastFrequencyPath(link_).empty(); }

  // Looks at the file; true when its record is not the one this watch last wrote or saw
  // (another program wrote it, or it was removed or damaged). record() is then the new one.
  bool Changed();
  // The record as last written or seen by this watch; nullopt before any, or when none is kept.
  const std::optional<LinkRecord>& record() const { return record_; }

  // Looks at the records of the other links that may lead to the same module
  // (MayBeOneModule); true when any of them was written, made or removed since the last look,
  // or when they cannot be listed: the module may then hold what another program sent under
  // another name. The first look only takes note of them (false).
  bool OthersChanged();

  // Writes the record; it is then the one this watch knows. False, with *error set, when it
  // cannot be written: the watch then knows of no record, so that the old file, which no
  // longer tells the truth, is never taken for this program's own.
  bool Write(const LinkRecord& record, std::string* error);

 private:
  std::string link_;
  std::optional<LinkRecord> record_;
  // The file's identity (device, inode, size, change time) when last read or written.
  std::string stamp_;
  // The other links' files and their stamps at the last look of OthersChanged; nullopt before
  // it, or when they could not be listed.
  std::optional<std::map<std::string, std::string>> others_;
  bool looked_at_others_ = false;
};

}  // namespace varnel2
