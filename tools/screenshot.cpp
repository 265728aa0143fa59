// Renders the window as it looks right after a start without a settings file and saves it as
// a PNG: varnel2_screenshot OUTPUT.png. Needs no display (it uses the offscreen platform
// unless QT_QPA_PLATFORM names another).

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>
#include <cstdlib>
#include <iostream>

#include "ui/desktop_services.h"
#include "ui/tform1.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: varnel2_screenshot OUTPUT.png\n";
    return 2;
  }
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  const QString output = QFileInfo(QString::fromLocal8Bit(argv[1])).absoluteFilePath();
  int qt_argc = 1;
  QApplication app(qt_argc, argv);

  // An empty current directory, so that no "init.txt" lying around changes the picture.
  QTemporaryDir empty;
  if (!empty.isValid() || !QDir::setCurrent(empty.path())) {
    std::cerr << "varnel2_screenshot: cannot create a temporary directory\n";
    return 1;
  }
  varnel2::DesktopServices services;
  varnel2::TForm1 form(services.Form());
  form.show();
  QApplication::processEvents();
  const QImage image = form.grab().toImage();
  if (!image.save(output, "PNG")) {
    std::cerr << "varnel2_screenshot: cannot write " << argv[1] << "\n";
    return 1;
  }
  std::cout << "wrote " << output.toStdString() << " (" << image.width() << " x " << image.height()
            << ")\n";
  return 0;
}
