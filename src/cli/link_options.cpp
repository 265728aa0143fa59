#include "cli/link_options.h"

#include <charconv>
#include <iostream>
#include <memory>
#include <utility>

#include "cli/command.h"
#include "cli/messages.h"
#include "link/d2xx_unit.h"
#include "link/libftdi_library.h"
#include "link/qt_serial_port.h"
#include "link/rscom.h"
#include "link/system_clock.h"

namespace varnel2::cli {

std::optional<LinkChoice> ParseLink(std::string_view text) {
  if (!text.empty() && text.front() == '/') {
    return LinkChoice{std::string(text), 1, false, std::string(text), {}};
  }
  for (const auto& [adapter, mode] :
       {std::pair{std::string_view("um232r"), 11}, std::pair{std::string_view("usb-ftdi"), 12}}) {
    if (text == adapter) return LinkChoice{std::string(text), mode, false, {}, {}};
    if (text.size() > adapter.size() + 1 && text.substr(0, adapter.size()) == adapter &&
        text[adapter.size()] == ':') {
      return LinkChoice{
          std::string(text), mode, false, {}, std::string(text.substr(adapter.size() + 1))};
    }
  }
  if (text == "sim") return LinkChoice{std::string(text), 11, true, {}, {}};
  if (text == "sim-serial") return LinkChoice{std::string(text), 1, true, {}, {}};
  for (int32_t number = 1; number <= 10; ++number) {
    if (text == "COM" + std::to_string(number)) {
      return LinkChoice{std::string(text), number, false, {}, {}};
    }
  }
  return std::nullopt;
}

namespace {

std::optional<int64_t> ParseDecimal(std::string_view text, int64_t lowest, int64_t highest,
                                    const std::string& what, std::string* error) {
  int64_t value = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (text.empty() || ec != std::errc() || ptr != end || text.front() == '+') {
    // Appended piece by piece: g++ 12 warns falsely on "'" + std::string(...).
    error->assign(1, '\'');
    error->append(text).append("' is not a ").append(what).append(" (decimal digits)");
    return std::nullopt;
  }
  if (value < lowest || value > highest) {
    *error = what + " " + std::string(text) + " is outside " + std::to_string(lowest) + ".." +
             std::to_string(highest);
    return std::nullopt;
  }
  return value;
}

}  // namespace

std::optional<int32_t> ParseSettingArgument(std::string_view text, std::string* error) {
  const auto value = ParseDecimal(text, 20, 30000, "setting", error);
  if (!value) return std::nullopt;
  return static_cast<int32_t>(*value);
}

std::optional<uint8_t> ParseTrimArgument(std::string_view text, std::string* error) {
  const auto value = ParseDecimal(text, 0, 255, "trim", error);
  if (!value) return std::nullopt;
  return static_cast<uint8_t>(*value);
}

std::optional<ProgrammingArguments> ParseProgrammingArguments(const QStringList& positional,
                                                              const QString& trim,
                                                              std::string* error) {
  if (positional.size() != 1) {
    *error = "give exactly one SETTING in kHz";
    return std::nullopt;
  }
  const std::optional<int32_t> setting =
      ParseSettingArgument(ArgumentBytes(positional.front()), error);
  if (!setting) return std::nullopt;
  const std::optional<uint8_t> trim_byte = ParseTrimArgument(ArgumentBytes(trim), error);
  if (!trim_byte) return std::nullopt;
  return ProgrammingArguments{*setting, *trim_byte};
}

void StreamErrorDialog::ShowError(const std::string& message) {
  StderrErrorDialog::ShowError(message);
  if (library_ != nullptr) {
    if (const std::string cause = library_->ErrorText(); !cause.empty()) {
      out_ << "  libftdi1: " << cause << '\n' << std::flush;
    }
  }
  ++count_;
}

PortsConfig LoadPortsConfigReporting(std::ostream& err) {
  PortsConfig config = LoadPortsConfig();
  for (const std::string& error : config.errors)
    err << "varnel2ctl: " << Escaped(error) << " (ignored)\n";
  return config;
}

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

}  // namespace

int PrintModuleReport(const std::string& command, const sim::DecodeResult& decoded,
                      std::ostream& out, std::ostream& err) {
  for (const std::string& error : decoded.errors) PrintError(err, command, error);
  sim::VirtualModule module;
  for (const std::string& line : sim::ApplyTransactions(module, decoded.transactions)) {
    out << line << '\n';
  }
  out << sim::FrequencyLine(module) << '\n' << std::flush;
  return decoded.errors.empty() ? kExitOk : kExitFailure;
}

// The seams are chosen once, at construction; the layers above them are the program's own.
struct LinkSession::Parts {
  Parts(const LinkChoice& choice, const LinkSeams& seams, std::ostream& err)
      : ports(choice.simulated || !choice.device_path.empty() || !choice.ftdi_serial.empty()
                  ? PortsConfig{}
                  : LoadPortsConfigReporting(err)),
        port(choice.simulated && choice.link_mode <= 10
                 ? std::unique_ptr<SerialPort>(new sim::SimSerialPort)
                 : std::unique_ptr<SerialPort>(new QtSerialPort)),
        library(std::make_unique<StopAfterFailedFrame>(
            choice.simulated ? std::unique_ptr<FtdiLibrary>(new sim::SimFtdiLibrary)
            : seams.ftdi_library
                ? seams.ftdi_library()
                : std::unique_ptr<FtdiLibrary>(new LibFtdiLibrary(
                      choice.ftdi_serial.empty() ? ports.ftdi_serial : choice.ftdi_serial)))),
        dialog(err, library.get()),
        rscom(*port, counter),
        adapter(*library, dialog),
        bus(rscom, adapter) {
    if (!choice.device_path.empty()) {
      const std::string path = choice.device_path;
      rscom.SetDevicePaths([path](std::string_view) { return path; });
    } else if (!choice.simulated) {
      rscom.SetDevicePaths(
          [this](std::string_view name) { return ResolveSerialPort(name, ports).path; });
    }
    bus.LinkMode = choice.link_mode;
    bus.LineState = 255;
  }

  PortsConfig ports;
  SteadyTickCounter counter;
  ThreadSleeper sleeper;
  std::unique_ptr<SerialPort> port;
  std::unique_ptr<StopAfterFailedFrame> library;
  StreamErrorDialog dialog;
  Rscom rscom;
  D2xxUnit adapter;
  Bus bus;
  // The virtual module's serial lines where the last report ended.
  std::optional<sim::LineLevels> reported_levels;
};

LinkSession::LinkSession(std::string command, LinkChoice choice, const LinkSeams& seams)
    : command_(std::move(command)),
      choice_(std::move(choice)),
      out_(seams.out != nullptr ? *seams.out : std::cout),
      err_(seams.err != nullptr ? *seams.err : std::cerr),
      parts_(std::make_unique<Parts>(choice_, seams, err_)) {}

LinkSession::LinkSession(std::string command, LinkChoice choice, std::ostream& out,
                         std::ostream& err)
    : LinkSession(std::move(command), std::move(choice), LinkSeams{{}, &out, &err}) {}

LinkSession::~LinkSession() = default;

bool LinkSession::Open() {
  if (choice_.link_mode > 10) return true;
  const std::string port_name = "COM" + std::to_string(choice_.link_mode);
  if (parts_->rscom.ComOpen(port_name + ":9600,N,8,1")) return true;
  std::string message = "cannot open serial port ";
  if (!choice_.device_path.empty()) {
    message += Quoted(choice_.device_path);
  } else {
    message += port_name;
    if (!choice_.simulated) {
      message += " (" + Quoted(ResolveSerialPort(port_name, parts_->ports).path) + ")";
    }
  }
  const std::string reason = parts_->port->FailureReason();
  if (!reason.empty()) message += ": " + reason;
  PrintError(err_, command_, message);
  return false;
}

bool LinkSession::Send(const std::function<void()>& operation) {
  try {
    operation();
    return true;
  } catch (const FrameFailed&) {
    return false;
  }
}

Bus& LinkSession::bus() { return parts_->bus; }

Sleeper& LinkSession::sleeper() { return parts_->sleeper; }

size_t LinkSession::adapter_failures() const { return parts_->dialog.count(); }

sim::DecodeResult LinkSession::DecodeSinceLastReport() {
  sim::DecodeResult decoded;
  if (choice_.link_mode <= 10) {
    auto& port = static_cast<sim::SimSerialPort&>(*parts_->port);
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
      choice_.link_mode <= 10
          ? !static_cast<sim::SimSerialPort&>(*parts_->port).levels.empty()
          : !static_cast<sim::SimFtdiLibrary&>(parts_->library->inner()).frames.empty();
  if (!received) return true;
  return PrintModuleReport(command_, DecodeSinceLastReport(), out_, err_) == kExitOk;
}

void LinkSession::Close() { parts_->rscom.ComClose(); }

void LinkSession::ForgetFailedFrame() { parts_->library->Forget(); }

int LinkSession::Finish() {
  Close();
  int status = parts_->dialog.shown() ? kExitFailure : kExitOk;
  if (choice_.simulated) {
    if (PrintModuleReport(command_, DecodeSinceLastReport(), out_, err_) != kExitOk) {
      status = kExitFailure;
    }
  }
  return status;
}

}  // namespace varnel2::cli
