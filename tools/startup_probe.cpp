// Measures the window's start-up: builds it as the program does, shows it, and when the first
// frame has been painted and handed to the display prints the time since main was entered
// (and since LAUNCH_NS, a CLOCK_REALTIME stamp in nanoseconds taken before the process was
// started, when given) and the resident memory, then exits.
//
//   xvfb-run ./varnel2_startup_probe "$(date +%s%N)"

#include <QApplication>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include "ui/desktop_services.h"
#include "ui/tform1.h"

namespace {

int64_t RealtimeNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string MemoryLine(const char* key) {
  QFile status(QStringLiteral("/proc/self/status"));
  if (!status.open(QIODevice::ReadOnly)) return "unknown";
  for (const QByteArray& line : status.readAll().split('\n')) {
    if (line.startsWith(key))
      return line.mid(static_cast<qsizetype>(strlen(key))).trimmed().toStdString();
  }
  return "unknown";
}

// Quits the loop on the turn after the window's first paint, when its frame has been flushed.
class FirstFrame : public QObject {
 public:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint && !seen_) {
      seen_ = true;
      QTimer::singleShot(0, [] { QApplication::exit(0); });
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  bool seen_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  const int64_t entered_ns = RealtimeNs();
  const int64_t launch_ns = argc > 1 ? std::strtoll(argv[1], nullptr, 10) : 0;
  int qt_argc = 1;
  QApplication app(qt_argc, argv);
  QTemporaryDir empty;
  QDir::setCurrent(empty.path());

  varnel2::DesktopServices services;
  varnel2::TForm1 form(services.Form());
  FirstFrame first_frame;
  form.installEventFilter(&first_frame);
  form.show();
  app.exec();
  const int64_t shown_ns = RealtimeNs();

  std::cout << "platform: " << QApplication::platformName().toStdString() << "\n";
  std::cout << "main entry to first frame: " << (shown_ns - entered_ns) / 1e6 << " ms\n";
  if (launch_ns > 0) {
    std::cout << "launch to first frame: " << (shown_ns - launch_ns) / 1e6 << " ms\n";
  }
  std::cout << "resident memory now: " << MemoryLine("VmRSS:") << "\n";
  std::cout << "resident memory peak: " << MemoryLine("VmHWM:") << "\n";
  return 0;
}
