#pragma once

// The frequency last programmed on each link, kept in the state folder (StateDirectory()) by
// every program that programs the module: the server starts from it, since the module cannot
// be read back. It is only ever a starting point: a file that is missing or damaged means no
// frequency is known.
//
// One file per link, "<state>/last-frequency/<link>" (the link's name with every byte other
// than letters, digits, '.', '_' and '-' written as %XX), so that programs on different links
// never write the same file; each file is replaced whole, in one step.

#include <cstdint>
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

// The names of the window's links, LinkMode 1..12: COM1..COM10, "um232r", "usb-ftdi" (the
// same names varnel2ctl takes); empty for any other value.
std::string WindowLinkName(int32_t link_mode);

// The file that keeps the link's frequency; empty when there is no state folder.
std::string LastFrequencyPath(std::string_view link);

// The frequency kept for the link, or nullopt when none is kept. *warning (when given) says why
// a file that is there was not taken: it cannot be read or is damaged.
std::optional<LastFrequency> ReadLastFrequency(std::string_view link, std::string* warning);

// Keeps the frequency for the link, creating the folders when missing; the old file is
// replaced only by a complete new one. False, with *error set, when it cannot be written (or
// there is no state folder).
bool WriteLastFrequency(std::string_view link, const LastFrequency& frequency, std::string* error);

// The text of such a file, and the frequency it holds (nullopt, with *error set, when damaged).
std::string LastFrequencyText(std::string_view link, const LastFrequency& frequency);
std::optional<LastFrequency> ParseLastFrequency(std::string_view text, std::string* error);

}  // namespace varnel2
