#pragma once

// The way to the module over the link itself: the serial port's lines, an FTDI adapter, or the
// virtual module, with the same programming the window and `varnel2ctl serve` send.

#include <functional>
#include <memory>
#include <string>

#include "extio/extio_settings.h"
#include "extio/lo_worker.h"
#include "link/ports_config.h"
#include "link/seams.h"

namespace varnel2::extio {

// The platform's services the link is built from; the DLL gives the system's, tests their
// doubles.
struct LinkServices {
  std::function<std::unique_ptr<SerialPort>()> serial_port;
  // The adapter library for the adapter of that serial number (empty: the first one found), or
  // one whose every open finds no device, with the refusal as its text (see MakeSystemFtdiLibrary).
  std::function<std::unique_ptr<FtdiLibrary>(const std::string& serial_number,
                                             const std::string& refusal)>
      ftdi_library;
  // The ports file as it is now (LoadPortsConfig), read at each opening of the link; none: no
  // ports file.
  std::function<PortsConfig()> ports_config;
  std::function<std::unique_ptr<TickCounter>()> tick_counter;
  std::function<std::unique_ptr<Sleeper>()> sleeper;
  // What the virtual module received, a line at a time, after each frame (the sim link).
  std::function<void(const std::string& line)> module_report;
  // A line for the user's log: the link's record could not be kept.
  std::function<void(const std::string& line)> note;
};

// Opens the link of the settings (a serial port is opened now and held until the tuner is
// destroyed; an adapter is opened for each frame, as always). The ports file chooses as it does
// for the programs: COM1..COM10 reach what its COMn lines name (any other COM number is opened
// as it is), and a USB link without a serial number of its own takes the file's ftdi-serial,
// or is refused while the file may have named another adapter. What a real link received is
// kept as its record (RecordName), as the programs keep theirs, and a record another program
// wrote since is followed. Null, with *error set, when the serial port does not open or the
// adapter is refused.
std::unique_ptr<LoTuner> OpenLinkTuner(const ExtioSettings& settings, const LinkServices& services,
                                       std::string* error);

}  // namespace varnel2::extio
