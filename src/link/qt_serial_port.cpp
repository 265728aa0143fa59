#include "link/qt_serial_port.h"

#include <QSerialPort>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>
#endif

namespace varnel2 {
namespace {

// TIOCEXCL does not stop root, and QSerialPort's lock file only stops programs that look for
// it. An flock stops every program that takes one (picocom does), whoever runs it. It is taken
// on a descriptor of our own before QSerialPort opens the device, so that a refused open
// leaves the holder's port settings alone. Returns the descriptor, or -1 when the device is
// missing, not accessible or locked.
int LockDevice(const std::string& device_path) {
#ifdef Q_OS_UNIX
  const int fd = ::open(device_path.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
#else
  (void)device_path;
  return 0;
#endif
}

void UnlockDevice(int fd) {
#ifdef Q_OS_UNIX
  if (fd >= 0) ::close(fd);
#else
  (void)fd;
#endif
}

#ifdef Q_OS_UNIX
// One modem-line ioctl: raises (TIOCMBIS) or lowers (TIOCMBIC) the given lines together.
// QSerialPort would read the lines first (TIOCMGET) to tell whether they changed, which
// doubles the cost of every bus line change.
bool DriveLines(QSerialPort& port, int lines, bool high) {
  return ::ioctl(static_cast<int>(port.handle()), high ? TIOCMBIS : TIOCMBIC, &lines) == 0;
}
#endif

}  // namespace

QtSerialPort::QtSerialPort() : port_(std::make_unique<QSerialPort>()) {}

QtSerialPort::~QtSerialPort() { Close(); }

bool QtSerialPort::Open(const std::string& device_path) {
  Close();
  lock_fd_ = LockDevice(device_path);
  if (lock_fd_ < 0) return false;
  port_->setPortName(QString::fromStdString(device_path));
  // The port is never read, so it is opened for writing only: Qt then watches for no input
  // and buffers none.
  if (!port_->open(QIODevice::WriteOnly)) {
    UnlockDevice(lock_fd_);
    lock_fd_ = -1;
    return false;
  }
  return true;
}

bool QtSerialPort::ApplySettings() {
  if (!port_->isOpen()) return false;
  const bool applied =
      port_->setBaudRate(QSerialPort::Baud9600) && port_->setDataBits(QSerialPort::Data8) &&
      port_->setParity(QSerialPort::NoParity) && port_->setStopBits(QSerialPort::OneStop) &&
      port_->setFlowControl(QSerialPort::NoFlowControl);
  // With no flow control the lines follow the program only; both start low. Opening raised
  // both on a real UART; lowering one and then the other would show the bus data falling while
  // the clock is high, a start condition, so both go down in one call. A device without
  // modem-control lines (a pseudo-terminal) cannot lower them, which is no refused setting.
#ifdef Q_OS_UNIX
  DriveLines(*port_, TIOCM_DTR | TIOCM_RTS, false);
#else
  port_->setDataTerminalReady(false);
  port_->setRequestToSend(false);
#endif
  return applied;
}

bool QtSerialPort::SetTimeouts(const CommTimeouts& timeouts) {
  if (!port_->isOpen()) return false;
  timeouts_ = timeouts;
  return true;
}

bool QtSerialPort::SetRts(bool high) {
  if (!port_->isOpen()) return false;
#ifdef Q_OS_UNIX
  return DriveLines(*port_, TIOCM_RTS, high);
#else
  return port_->setRequestToSend(high);
#endif
}

bool QtSerialPort::SetDtr(bool high) {
  if (!port_->isOpen()) return false;
#ifdef Q_OS_UNIX
  return DriveLines(*port_, TIOCM_DTR, high);
#else
  return port_->setDataTerminalReady(high);
#endif
}

void QtSerialPort::Close() {
  if (port_->isOpen()) port_->close();
  UnlockDevice(lock_fd_);
  lock_fd_ = -1;
}

}  // namespace varnel2
