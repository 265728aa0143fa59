// The desktop program: the window over the real serial port, clock and FTDI library.

#include <QApplication>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "common/standard_streams.h"
#include "common/version.h"
#include "ui/desktop_identity.h"
#include "ui/desktop_services.h"
#include "ui/settings_folder.h"
#include "ui/tform1.h"

namespace {

// Without a display Qt would stop with its raw platform plug-in error; say what is needed.
bool HasDisplay() {
#if defined(Q_OS_LINUX) || defined(Q_OS_FREEBSD)
  for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return true;
  }
  return false;
#else
  return true;
#endif
}

void PrintHelp() {
  std::cout << "Usage: varnel2 [--in-config-dir]\n\n"
               "The Varnel-2 clock generator's window: sets the module's output frequency over\n"
               "a serial port's RTS/DTR lines or an FTDI USB adapter, and uploads images.\n"
               "The settings file init.txt is read from and saved to the current directory.\n\n"
               "Options:\n"
               "  --in-config-dir  Starts in ${XDG_CONFIG_HOME:-$HOME/.config}/varnel2\n"
               "                   (created when missing), so that init.txt lives there; the\n"
               "                   desktop menu entry starts the window so.\n"
               "  -h, --help       Shows this help.\n"
               "  --version        Shows the program's version.\n\n"
               "COM1..COM10 open VARNEL2_COMn when set, else the COMn= line of\n"
               "${XDG_CONFIG_HOME:-$HOME/.config}/varnel2/ports.conf, else /dev/ttyS<n-1>; its\n"
               "ftdi-serial= line picks the FTDI adapter by serial number.\n";
}

}  // namespace

int main(int argc, char** argv) {
  // Before anything opens a descriptor: a closed stream must stay closed, not become Qt's.
  varnel2::ReserveStandardStreams();
#ifdef SIGXFSZ
  // Past a file-size limit a write then fails with EFBIG, and the save reports it and keeps
  // the old file, instead of the signal ending the program in the middle of it.
  std::signal(SIGXFSZ, SIG_IGN);
#endif
  bool in_config_dir = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--version") == 0) {
      std::cout << "varnel2 " << varnel2::kVersion << '\n';
      return 0;
    }
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      PrintHelp();
      return 0;
    }
    if (std::strcmp(argv[i], "--in-config-dir") == 0) in_config_dir = true;
  }
  varnel2::SettingsFolder settings_folder;
  if (std::string error; !varnel2::EnterSettingsFolder(in_config_dir, &settings_folder, &error)) {
    // The window still starts, with the settings of the directory it was started in.
    std::cerr << "varnel2: " << error << "; init.txt stays in the current directory\n";
  }
  if (!HasDisplay()) {
    std::cerr << "varnel2: no display found. The window needs a desktop session (X11 or "
                 "Wayland).\n"
                 "To try it without one, run it under a virtual X server:\n"
                 "    xvfb-run "
              << varnel2::CommandToRunAgain(argv[0] != nullptr ? argv[0] : "", std::getenv("PATH"))
              << "\n";
    return 2;
  }
  QApplication app(argc, argv);
  varnel2::SetDesktopIdentity();
  varnel2::DesktopServices services;
  services.first_run_settings = settings_folder.first_run_file;
  varnel2::ReportPortsFileErrors(services.ports, services.exception_box);
  varnel2::TForm1 form(services.Form());
  services.open_dialog.SetParent(&form);
  form.show();
  return app.exec();
}
