// The desktop program: the window over the real serial port, clock and FTDI library.

#include <QApplication>
#include <csignal>
#include <cstdlib>
#include <iostream>

#include "ui/desktop_services.h"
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

}  // namespace

int main(int argc, char** argv) {
#ifdef SIGXFSZ
  // Past a file-size limit a write then fails with EFBIG, and the save reports it and keeps
  // the old file, instead of the signal ending the program in the middle of it.
  std::signal(SIGXFSZ, SIG_IGN);
#endif
  if (!HasDisplay()) {
    std::cerr << "varnel2: no display found. The window needs a desktop session (X11 or "
                 "Wayland).\n"
                 "To try it without one, run it under a virtual X server:\n"
                 "    xvfb-run ./build/src/ui/varnel2\n";
    return 2;
  }
  QApplication app(argc, argv);
  varnel2::DesktopServices services;
  varnel2::TForm1 form(services.Form());
  services.open_dialog.SetParent(&form);
  form.show();
  return app.exec();
}
