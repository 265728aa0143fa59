#include "cli/link_options.h"

#include <charconv>
#include <iostream>

#include "cli/command.h"
#include "cli/messages.h"
#include "link/d2xx_unit.h"
#include "link/libftdi_library.h"
#include "link/qt_serial_port.h"
#include "link/rscom.h"
#include "link/system_clock.h"

namespace varnel2::cli {

std::optional<LinkChoice> ParseLink(std::string_view text) {
  if (text == "um232r") return LinkChoice{std::string(text), 11, false};
  if (text == "usb-ftdi") return LinkChoice{std::string(text), 12, false};
  if (text == "sim") return LinkChoice{std::string(text), 11, true};
  if (text == "sim-serial") return LinkChoice{std::string(text), 1, true};
  for (int32_t number = 1; number <= 10; ++number) {
    if (text == "COM" + std::to_string(number)) return LinkChoice{std::string(text), number, false};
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
  ++count_;
}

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
      : port(choice.simulated && choice.link_mode <= 10
                 ? std::unique_ptr<SerialPort>(new sim::SimSerialPort)
                 : std::unique_ptr<SerialPort>(new QtSerialPort)),
        library(choice.simulated     ? std::unique_ptr<FtdiLibrary>(new sim::SimFtdiLibrary)
                : seams.ftdi_library ? seams.ftdi_library()
                                     : std::unique_ptr<FtdiLibrary>(new LibFtdiLibrary)),
        dialog(err),
        rscom(*port, counter),
        adapter(*library, dialog),
        bus(rscom, adapter) {
    bus.LinkMode = choice.link_mode;
    bus.LineState = 255;
  }

  SteadyTickCounter counter;
  ThreadSleeper sleeper;
  std::unique_ptr<SerialPort> port;
  std::unique_ptr<FtdiLibrary> library;
  StreamErrorDialog dialog;
  Rscom rscom;
  D2xxUnit adapter;
  Bus bus;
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
  err_ << "varnel2ctl " << command_ << ": cannot open serial port " << port_name;
  if (!choice_.simulated) err_ << " (" << SerialDevicePath(port_name) << ")";
  err_ << '\n';
  return false;
}

Bus& LinkSession::bus() { return parts_->bus; }

Sleeper& LinkSession::sleeper() { return parts_->sleeper; }

size_t LinkSession::adapter_failures() const { return parts_->dialog.count(); }

int LinkSession::Finish() {
  parts_->rscom.ComClose();
  int status = parts_->dialog.shown() ? kExitFailure : kExitOk;
  if (choice_.simulated) {
    const sim::DecodeResult decoded =
        choice_.link_mode <= 10
            ? static_cast<sim::SimSerialPort&>(*parts_->port).Decode()
            : static_cast<sim::SimFtdiLibrary&>(*parts_->library).Decode(choice_.link_mode);
    if (PrintModuleReport(command_, decoded, out_, err_) != kExitOk) status = kExitFailure;
  }
  return status;
}

}  // namespace varnel2::cli
