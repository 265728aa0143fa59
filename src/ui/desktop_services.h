#pragma once

// The real services behind the window: serial port, clock, sleeps, the FTDI library, the
// dialogs and the link and bus layers over them. One set per program run.

#include "bus/bus.h"
#include "link/d2xx_unit.h"
#include "link/libftdi_library.h"
#include "link/qt_serial_port.h"
#include "link/rscom.h"
#include "link/system_clock.h"
#include "ui/open_dialog.h"
#include "ui/qt_error_dialog.h"
#include "ui/tform1.h"

namespace varnel2 {

// Needs a QApplication; not copyable, since the layers keep references into it.
struct DesktopServices {
  DesktopServices() = default;
  DesktopServices(const DesktopServices&) = delete;
  DesktopServices& operator=(const DesktopServices&) = delete;

  FormServices Form() { return FormServices{rscom, bus, sleeper, exception_box, open_dialog}; }

  QtSerialPort serial_port;
  SteadyTickCounter counter;
  ThreadSleeper sleeper;
  LibFtdiLibrary ftdi;
  QtErrorDialog error_dialog;
  QtExceptionBox exception_box;
  QtImageFileChooser open_dialog;
  Rscom rscom{serial_port, counter};
  D2xxUnit adapter{ftdi, error_dialog};
  Bus bus{rscom, adapter};
};

}  // namespace varnel2
