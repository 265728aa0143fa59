#include "ui/window_options.h"

namespace varnel2 {

const char kWindowUsage[] =
    "Usage: varnel2 [--link sim]\n"
    "       varnel2 [--link sim] --serve [ADDR:]PORT";

const bool kConfigDirOption = false;

std::string WindowHelp() {
  return std::string(kWindowUsage) +
         "\n\n"
         "The Varnel-2 clock generator's window: sets the module's output frequency over\n"
         "a serial port's RTS/DTR lines or an FTDI USB adapter, and uploads images.\n"
         "The settings file init.txt is read from and saved to %APPDATA%\\Varnel2\n"
         "(created at the first start); while it has none, an init.txt in the folder\n"
         "the window is started from is read once.\n\n"
         "Options:\n" +
         std::string(kWindowSharedOptions) +
         "COM1..COM10 open the COM port of that name, or the one the ports file\n"
         "%APPDATA%\\Varnel2\\ports.conf gives the button (a line COM3=COM14 lets the\n"
         "button COM3 reach COM14; 'varnel2ctl ports' lists the ports and the buttons that\n"
         "reach them, and the Device Manager shows which device has which number). The\n"
         "USB links need FTDI's D2XX driver (FTD2XX.DLL) and open its first adapter, or\n"
         "the one a line ftdi-serial=SERIAL in the ports file names ('varnel2ctl ports'\n"
         "lists them). The reference is read from\n"
         "%APPDATA%\\Varnel2\\reference.conf when neither option is given (varnel2ctl\n"
         "calibrate writes it); without it, 10000000 Hz.\n";
}

}  // namespace varnel2
