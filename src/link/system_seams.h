#pragma once

// The real serial port and FTDI adapter library of the platform the program runs on, for the
// programs' own sets of services; tests build theirs from tests/support.

#include <memory>
#include <string>

#include "link/seams.h"

namespace varnel2 {

// A serial port of the system: QSerialPort on Linux, the serial services on Windows.
std::unique_ptr<SerialPort> MakeSystemSerialPort();

// The FTDI adapter library: libftdi1 on Linux, FTD2XX.DLL on Windows. An empty serial number
// takes the first adapter found; a refusal makes every open find no device, with the refusal
// as the library's error text.
std::unique_ptr<FtdiLibrary> MakeSystemFtdiLibrary(std::string serial_number = {},
                                                   std::string refusal = {});

}  // namespace varnel2
