#include "ui/window_options.h"

namespace varnel2 {

const char kWindowUsage[] =
    "Usage: varnel2 [--in-config-dir] [--link sim]\n"
    "       varnel2 [--in-config-dir] [--link sim] --serve [ADDR:]PORT";

const bool kConfigDirOption = true;

std::string WindowHelp() {
  return std::string(kWindowUsage) +
         "\n\n"
         "The Varnel-2 clock generator's window: sets the module's output frequency over\n"
         "a serial port's RTS/DTR lines or an FTDI USB adapter, and uploads images.\n"
         "The settings file init.txt is read from and saved to the current directory.\n\n"
         "Options:\n"
         "  --in-config-dir  Starts in ${XDG_CONFIG_HOME:-$HOME/.config}/varnel2\n"
         "                   (created when missing), so that init.txt lives there; the\n"
         "                   desktop menu entry starts the window so.\n" +
         std::string(kWindowSharedOptions) +
         "COM1..COM10 open VARNEL2_COMn when set, else the COMn= line of\n"
         "${XDG_CONFIG_HOME:-$HOME/.config}/varnel2/ports.conf, else /dev/ttyS<n-1>; its\n"
         "ftdi-serial= line picks the FTDI adapter by serial number. The reference is read\n"
         "from ${XDG_CONFIG_HOME:-$HOME/.config}/varnel2/reference.conf when neither option\n"
         "is given (varnel2ctl calibrate writes it); without it, 10000000 Hz.\n";
}

}  // namespace varnel2
