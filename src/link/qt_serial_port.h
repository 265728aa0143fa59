#pragma once

#include <memory>

#include "link/seams.h"

class QSerialPort;

namespace varnel2 {

// The serial port seam over QSerialPort.
class QtSerialPort : public SerialPort {
 public:
  QtSerialPort();
  ~QtSerialPort() override;
  bool Open(const std::string& device_path) override;
  bool ApplySettings() override;
  bool SetTimeouts(const CommTimeouts& timeouts) override;
  bool SetRts(bool high) override;
  bool SetDtr(bool high) override;
  void Close() override;

 private:
  std::unique_ptr<QSerialPort> port_;
  CommTimeouts timeouts_;
};

}  // namespace varnel2
