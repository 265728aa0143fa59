#include "link/qt_serial_port.h"

#include <QSerialPort>

namespace varnel2 {

QtSerialPort::QtSerialPort() : port_(std::make_unique<QSerialPort>()) {}

QtSerialPort::~QtSerialPort() = default;

bool QtSerialPort::Open(const std::string& device_path) {
  if (port_->isOpen()) port_->close();
  port_->setPortName(QString::fromStdString(device_path));
  // QSerialPort locks the device (exclusive use), so a second opener is refused.
  return port_->open(QIODevice::ReadWrite);
}

bool QtSerialPort::ApplySettings() {
  if (!port_->isOpen()) return false;
  const bool ok = port_->setBaudRate(QSerialPort::Baud9600) &&
                  port_->setDataBits(QSerialPort::Data8) &&
                  port_->setParity(QSerialPort::NoParity) &&
                  port_->setStopBits(QSerialPort::OneStop) &&
                  port_->setFlowControl(QSerialPort::NoFlowControl);
  // With no flow control the lines follow the program only; both start low.
  const bool lines = port_->setDataTerminalReady(false) && port_->setRequestToSend(false);
  return ok && lines;
}

bool QtSerialPort::SetTimeouts(const CommTimeouts& timeouts) {
  if (!port_->isOpen()) return false;
  timeouts_ = timeouts;
  return true;
}

bool QtSerialPort::SetRts(bool high) { return port_->isOpen() && port_->setRequestToSend(high); }

bool QtSerialPort::SetDtr(bool high) {
  return port_->isOpen() && port_->setDataTerminalReady(high);
}

void QtSerialPort::Close() {
  if (port_->isOpen()) port_->close();
}

}  // namespace varnel2
