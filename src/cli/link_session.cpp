#include "cli/link_session.h"

#include <iostream>
#include <memory>
#include <optional>
#include <utility>

#include "bus/link_stack.h"
#include "cli/command.h"
#include "cli/messages.h"
#include "common/link_mode.h"
#include "link/d2xx_unit.h"
#include "link/rscom.h"
#include "link/serial_device_identity.h"
#include "link/system_clock.h"
#include "link/system_seams.h"

namespace varnel2::cli {

namespace {

// Thrown at the first adapter call after a frame whose calls failed.
struct FrameFailed {};

// Passes every call through and notes a failure; the next frame's open then stops the
// operation, so that one failing frame is shown whole and none after it.
class StopAfterFailedFrame : public FtdiLibrary {
 public:
  explicit StopAfterFailedFrame(std::unique_ptr<FtdiLibrary> library)
      : library_(std::move(library)) {}
  FtStatus Open(int device_index, FtHandle* handle) override {
    if (failed_) throw FrameFailed{};
    return Noted(library_->Open(device_index, handle));
  }
  FtStatus SetBitMode(FtHandle handle, uint8_t pin_mask, uint8_t mode) override {
    return Noted(library_->SetBitMode(handle, pin_mask, mode));
  }
  FtStatus SetBaudRate(FtHandle handle, uint32_t baud_rate) override {
    return Noted(library_->SetBaudRate(handle, baud_rate));
  }
  FtStatus Write(FtHandle handle, const uint8_t* data, uint32_t count, uint32_t* written) override {
    return Noted(library_->Write(handle, data, count, written));
  }
  FtStatus Close(FtHandle handle) override { return Noted(library_->Close(handle)); }
  std::string ErrorText() const override { return library_->ErrorText(); }

  FtdiLibrary& inner() { return *library_; }
  void Forget() { failed_ = false; }

 private:
  FtStatus Noted(FtStatus status) {
    if (status != 0) failed_ = true;
    return status;
  }
  std::unique_ptr<FtdiLibrary> library_;
  bool failed_ = false;
};

// Passes every call through; once a frame's line failure has been reported, the next line
// change stops the operation, as the adapter's next frame does.
class StopAfterReportedLineFailure : public SerialPort {
 public:
  explicit StopAfterReportedLineFailure(std::unique_ptr<SerialPort> port)
      : port_(std::move(port)) {}
  bool Open(const std::string& device_path) override { return port_->Open(device_path); }
  bool ApplySettings() override { return port_->ApplySettings(); }
  bool SetTimeouts(const CommTimeouts& timeouts) override { return port_->SetTimeouts(timeouts); }
  bool SetRts(bool high) override {
    if (stop_) throw FrameFailed{};
    return port_->SetRts(high);
  }
  bool SetDtr(bool high) override {
    if (stop_) throw FrameFailed{};
    return port_->SetDtr(high);
  }
  void Close() override { port_->Close(); }
  std::string FailureReason() const override { return port_->FailureReason(); }
  int LineError() const override { return port_->LineError(); }
  std::string DeviceIdentity(const std::string& device_path) const override {
    return port_->DeviceIdentity(device_path);
  }

  SerialPort& inner() { return *port_; }
  void Stop() { stop_ = true; }
  void Forget() { stop_ = false; }

 private:
  std::unique_ptr<SerialPort> port_;
  bool stop_ = false;
};

}  // namespace

int PrintModuleReport(const std::string& command, const sim::DecodeResult& decoded,
                      std::ostream& out, std::ostream& err, const Reference& reference) {
  for (const std::string& error : decoded.errors) PrintError(err, command, error);
  sim::VirtualModule module;
  module.reference = reference;
  for (const std::string& line : sim::ApplyTransactions(module, decoded.transactions)) {
    out << line << '\n';
  }
  out << sim::FrequencyLine(module) << '\n' << std::flush;
  return decoded.errors.empty() ? kExitOk : kExitFailure;
}

// The seams are chosen once, at construction; the layers above them are the program's own.
struct LinkSession::Parts {
  Parts(const std::string& command, const LinkChoice& choice, const LinkSeams& seams,
        std::ostream& err)
      : ports(choice.simulated || !choice.device_path.empty() || !choice.ftdi_serial.empty()
                  ? PortsConfig{}
                  : LoadPortsConfigReporting(err)),
        port(std::make_unique<StopAfterReportedLineFailure>(
            choice.simulated && IsSerialLinkMode(choice.link_mode)
                ? std::unique_ptr<SerialPort>(new sim::SimSerialPort)
            : seams.serial_port ? seams.serial_port()
                                : MakeSystemSerialPort())),
        library(std::make_unique<StopAfterFailedFrame>(
            choice.simulated ? std::unique_ptr<FtdiLibrary>(new sim::SimFtdiLibrary)
            : seams.ftdi_library
                ? seams.ftdi_library()
                : MakeSystemFtdiLibrary(choice.ftdi_serial.empty() ? ports.ftdi_serial
                                                                   : choice.ftdi_serial))),
        dialog(err, library.get(), command),
        stack(*port, counter, *library, dialog) {
    if (!choice.device_path.empty()) {
      const std::string path = choice.device_path;
      stack.rscom.SetDevicePaths([path](std::string_view) { return path; });
    } else if (!choice.simulated) {
      stack.rscom.SetDevicePaths(
          [this](std::string_view name) { return ResolveSerialPort(name, ports).path; });
    }
    stack.bus.LinkMode = choice.link_mode;
    stack.bus.LineState = 255;
  }

  PortsConfig ports;
  SteadyTickCounter counter;
  ThreadSleeper sleeper;
  std::unique_ptr<StopAfterReportedLineFailure> port;
  std::unique_ptr<StopAfterFailedFrame> library;
  StreamErrorDialog dialog;
  LinkStack stack;
  // The virtual module's serial lines where the last report ended.
  std::optional<sim::LineLevels> reported_levels;
};

LinkSession::LinkSession(std::string command, LinkChoice choice, const LinkSeams& seams)
    : command_(std::move(command)),
      choice_(std::move(choice)),
      out_(seams.out != nullptr ? *seams.out : std::cout),
      err_(seams.err != nullptr ? *seams.err : std::cerr),
      parts_(std::make_unique<Parts>(command_, choice_, seams, err_)) {}

LinkSession::LinkSession(std::string command, LinkChoice choice, std::ostream& out,
                         std::ostream& err)
    : LinkSession(std::move(command), std::move(choice), LinkSeams{{}, &out, &err}) {}

LinkSession::~LinkSession() = default;

bool LinkSession::Open() {
  if (!IsSerialLinkMode(choice_.link_mode)) {
    // The file may have named another adapter than the first one found.
    const std::string& refused = AdapterRefusal(parts_->ports);
    if (refused.empty()) return true;
    PrintError(err_, command_, "cannot use the adapter of link " + choice_.name + ": " + refused);
    return false;
  }
  const std::string failure = OpenSerialPort();
  if (failure.empty()) return true;
  PrintError(err_, command_, failure);
  return false;
}

std::string LinkSession::SerialPortName() {
  if (!choice_.device_path.empty()) return Quoted(choice_.device_path);
  const std::string port_name = "COM" + std::to_string(choice_.link_mode);
  if (choice_.simulated) return port_name;
  return port_name + " (" + Quoted(SerialDevicePath()) + ")";
}

std::string LinkSession::SerialDevicePath() {
  if (!choice_.device_path.empty()) return choice_.device_path;
  if (choice_.simulated) return {};
  return ResolveSerialPort("COM" + std::to_string(choice_.link_mode), parts_->ports).path;
}

std::string LinkSession::OpenSerialPort() {
  const std::string port_name = "COM" + std::to_string(choice_.link_mode);
  if (parts_->stack.rscom.ComOpen(port_name + ":9600,N,8,1")) {
    // The device to insist on when the port is opened again after its device went away.
    if (!opened_) first_device_ = parts_->port->DeviceIdentity(SerialDevicePath());
    opened_ = true;
    return {};
  }
  std::string message = "cannot open serial port ";
  if (choice_.device_path.empty() && !choice_.simulated) {
    const ResolvedPort resolved = ResolveSerialPort(port_name, parts_->ports);
    if (!resolved.error.empty()) return message + port_name + ": " + resolved.error;
  }
  message += SerialPortName();
  const std::string reason = parts_->port->FailureReason();
  if (!reason.empty()) message += ": " + reason;
  return message;
}

LinkSession::PortState LinkSession::RecoverSerialPort() {
  if (!IsSerialLinkMode(choice_.link_mode)) return PortState::kOpen;
  if (!device_gone_ && parts_->stack.rscom.ComHandle() == ComHandleState::kOpen)
    return PortState::kOpen;
  parts_->stack.rscom.ComClose();
  // Looked at before the open, which on a UART already raises the lines.
  if (!first_device_.empty()) {
    const std::string refused = ReopenRefusal(SerialPortName(), first_device_,
                                              parts_->port->DeviceIdentity(SerialDevicePath()));
    if (!refused.empty()) {
      PrintError(err_, command_, refused);
      return PortState::kNotOpen;
    }
  }
  const std::string failure = OpenSerialPort();
  if (!failure.empty()) {
    PrintError(err_, command_, failure);
    return PortState::kNotOpen;
  }
  device_gone_ = false;
  PrintError(err_, command_, "reopened serial port " + SerialPortName());
  return PortState::kReopened;
}

bool LinkSession::Send(const std::function<void()>& operation) {
  try {
    operation();
    return true;
  } catch (const FrameFailed&) {
    return false;
  }
}

Bus& LinkSession::bus() { return parts_->stack.bus; }

Sleeper& LinkSession::sleeper() { return parts_->sleeper; }

size_t LinkSession::adapter_failures() const { return parts_->dialog.count(); }

size_t LinkSession::failures() {
  // Once the failed frame's messages are all out: what to do about them.
  parts_->dialog.PrintHint();
  if (const std::optional<LineFailure>& failure = parts_->stack.rscom.FirstLineFailure()) {
    PrintError(err_, command_, LineFailureText(*failure));
    if (DeviceGone(failure->error)) device_gone_ = true;
    parts_->stack.rscom.ClearLineFailure();
    parts_->port->Stop();
    ++line_failures_;
  }
  return parts_->dialog.count() + line_failures_;
}

sim::DecodeResult LinkSession::DecodeSinceLastReport() {
  sim::DecodeResult decoded;
  if (IsSerialLinkMode(choice_.link_mode)) {
    auto& port = static_cast<sim::SimSerialPort&>(parts_->port->inner());
    if (port.levels.empty()) return port.Decode();
    decoded = sim::DecodeLines(port.levels,
                               parts_->reported_levels.value_or(sim::SimSerialPort::kOpenLevels));
    parts_->reported_levels = port.levels.back();
    port.levels.clear();
  } else {
    auto& library = static_cast<sim::SimFtdiLibrary&>(parts_->library->inner());
    decoded = library.Decode(choice_.link_mode);
    library.frames.clear();
  }
  return decoded;
}

bool LinkSession::ReportModule() {
  if (!choice_.simulated) return true;
  const bool received =
      IsSerialLinkMode(choice_.link_mode)
          ? !static_cast<sim::SimSerialPort&>(parts_->port->inner()).levels.empty()
          : !static_cast<sim::SimFtdiLibrary&>(parts_->library->inner()).frames.empty();
  if (!received) return true;
  return PrintModuleReport(command_, DecodeSinceLastReport(), out_, err_, reference_) == kExitOk;
}

void LinkSession::Close() { parts_->stack.rscom.ComClose(); }

void LinkSession::ForgetFailedFrame() {
  parts_->library->Forget();
  parts_->port->Forget();
  parts_->stack.rscom.ClearLineFailure();
}

int LinkSession::Finish() {
  int status = failures() > 0 ? kExitFailure : kExitOk;
  Close();
  if (choice_.simulated) {
    if (PrintModuleReport(command_, DecodeSinceLastReport(), out_, err_, reference_) != kExitOk) {
      status = kExitFailure;
    }
  }
  return status;
}

}  // namespace varnel2::cli
