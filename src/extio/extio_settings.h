#pragma once

// What the DLL is set to: the link, the crystal trim, the display offset and the port where it
// looks for a program that already owns the module. The host keeps them (its settings calls
// give and take them by index, as text); with none stored, the window's own init.txt gives the
// link, the trim and the offset.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/reference.h"

namespace varnel2::extio {

enum class LinkKind { kSerial, kUm232r, kUsbFtdi, kSim };

struct ExtioLink {
  LinkKind kind = LinkKind::kSerial;
  int com_number = 1;         // kSerial: COMn
  std::string serial_number;  // kUm232r, kUsbFtdi: the adapter's; empty: the first one found
  bool operator==(const ExtioLink&) const = default;
};

// "COM14" (any number 1..255; "\\.\COM14" and "COM14:" too), "um232r", "usb-ftdi", either with
// ":SERIAL", and "sim" (the virtual module); names in any case, serial numbers as given.
std::optional<ExtioLink> ParseExtioLink(std::string_view text);
// The text ParseExtioLink reads back: "COM14", "um232r:A5XK3RJT", "usb-ftdi", "sim".
std::string LinkText(const ExtioLink& link);
// The bus's LinkMode for the link: 1 for any COM port (the bus drives any serial port alike),
// 11 for the UM232R and the virtual module, 12 for the cable.
int32_t LinkModeOf(const ExtioLink& link);
// The Windows device name of COMn: "\\.\COMn".
std::string SerialDeviceName(int com_number);
// The name the link's record is kept under, the one varnel2ctl keeps for the same link:
// "COM3" (COM1..COM10, as the window's buttons), "\\.\COM14", "um232r", "um232r:A5XK3RJT",
// "usb-ftdi". Empty for the virtual module, which is the DLL's own and no other program's.
std::string RecordName(const ExtioLink& link);

struct ExtioSettings {
  static constexpr uint16_t kDefaultOwnerPort = 4532;
  static constexpr int32_t kLowestOffset = -20;
  static constexpr int32_t kHighestOffset = 20;

  ExtioLink link;
  uint8_t trim = 127;
  int32_t offset_khz = 0;
  uint16_t owner_port = kDefaultOwnerPort;  // 0: never look for an owner
  // The module's reference as calibrated: nullopt takes the user's reference file as the
  // window and varnel2ctl do (the nominal 10000 kHz without one).
  std::optional<Reference> reference;
  // Which of them the host has stored; the others come from the window's init.txt.
  bool link_stored = false;
  bool trim_stored = false;
  bool offset_stored = false;
};

// The host's settings list, by index: 0 link, 1 crystal trim, 2 display offset, 3 owner port,
// 4 reference ("" for the reference file, Hz as "10000050.5", or ppm as "+5 ppm").
constexpr int kSettingCount = 5;
// The description and value of setting `index`; false past the last one.
bool GetSetting(const ExtioSettings& settings, int index, std::string* description,
                std::string* value);
// Takes a value the host stored. False, with *error set, for an index or value not understood:
// the setting keeps what it had.
bool SetSetting(ExtioSettings& settings, int index, std::string_view value, std::string* error);

// Fills what the host has not stored from the window's init.txt (line 9 the offset, 10 the
// trim, 11 the link, as the window reads them). A missing file, or a link number that names no
// link, leaves the defaults; so does a file that is there but cannot be read, and then the
// answer says so, naming the file as it is named (empty otherwise).
std::string TakeWindowSettings(ExtioSettings& settings, const std::string& init_txt_path);

// The reference in force: the one set, else the reference file's. nullopt, with *error set,
// when the file is there but cannot be used (a calibration is never silently dropped).
std::optional<Reference> ReferenceInForce(const ExtioSettings& settings, std::string* error);

// The LO range in Hz for the offset: the module's 20..30000 kHz, shown with the offset added.
int64_t LowestLoHz(const ExtioSettings& settings);
int64_t HighestLoHz(const ExtioSettings& settings);

}  // namespace varnel2::extio
