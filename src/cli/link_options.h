#pragma once

// --link for the commands that reach a module: builds the real seams for the chosen link, the
// link layer and the bus over them, as the window does, and reports what went wrong the way
// a command-line program does (messages on stderr, an exit status).

#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "bus/bus.h"
#include "link/ports_config.h"
#include "link/seams.h"
#include "link/stderr_error_dialog.h"
#include "sim/sim.h"

namespace varnel2::cli {

struct LinkChoice {
  std::string name;         // as given: "COM3", "/dev/ttyUSB0", "um232r:A5XK3RJT", "sim", ...
  int32_t link_mode = 0;    // the bus's LinkMode for it
  bool simulated = false;   // the virtual module instead of hardware
  std::string device_path;  // a serial port named by its device, instead of a COMn name
  std::string ftdi_serial;  // the adapter's serial number; empty: the ports file's, or the first
};

// "COM1".."COM10" (LinkMode 1..10), a device path starting with "/" (a serial port, 1),
// "um232r" (11), "usb-ftdi" (12), either with ":SERIAL" for the adapter of that serial number,
// "sim" (the virtual module on a UM232R, 11) and "sim-serial" (the virtual module on the
// lines of COM1, 1). nullopt for anything else.
std::optional<LinkChoice> ParseLink(std::string_view text);

// A setting in kHz, 20..30000, as decimal digits with an optional minus sign; a trim byte
// 0..255 the same way. nullopt, with *error set, for anything else.
std::optional<int32_t> ParseSettingArgument(std::string_view text, std::string* error);
std::optional<uint8_t> ParseTrimArgument(std::string_view text, std::string* error);

// The arguments of a command that programs one setting: exactly one SETTING among the
// positional arguments, and the --trim text. nullopt, with *error set, for anything else.
struct ProgrammingArguments {
  int32_t setting = 0;
  uint8_t trim = 0;
};
std::optional<ProgrammingArguments> ParseProgrammingArguments(const QStringList& positional,
                                                              const QString& trim,
                                                              std::string* error);

// The crystal trim when none is given: the slider's designed middle position.
constexpr uint8_t kDefaultTrim = 127;

// The names ParseLink takes, for usage messages.
constexpr char kLinkNames[] =
    "COM1..COM10, a device path (/dev/...), um232r[:SERIAL], usb-ftdi[:SERIAL], sim or "
    "sim-serial";

// The ports file as the commands read it, its malformed lines reported on `err` as
// "varnel2ctl: ..." (and otherwise ignored).
PortsConfig LoadPortsConfigReporting(std::ostream& err);

// The adapter's messages on a stream (stderr), each on its own line, at once, with the
// library's own text for the failure as an indented cause line under it; remembers whether
// any was shown, which makes the command fail.
class StreamErrorDialog : public StderrErrorDialog {
 public:
  explicit StreamErrorDialog(std::ostream& out, const FtdiLibrary* library = nullptr)
      : StderrErrorDialog(out), out_(out), library_(library) {}
  void ShowError(const std::string& message) override;
  bool shown() const { return count_ > 0; }
  // How many messages were shown.
  size_t count() const { return count_; }

 private:
  std::ostream& out_;
  const FtdiLibrary* library_;
  size_t count_ = 0;
};

// What a link session takes from outside besides the link: the adapter library (libftdi1
// when empty; the virtual module's for sim links whatever is given) and the streams for the
// report and the messages (std::cout and std::cerr when null). Tests put their doubles here.
struct LinkSeams {
  std::function<std::unique_ptr<FtdiLibrary>()> ftdi_library;
  std::ostream* out = nullptr;
  std::ostream* err = nullptr;
};

// The commands that reach a module over a link, with their seams.
int RunSet(const QStringList& arguments, const LinkSeams& seams = {});
int RunUpload(const QStringList& arguments, const LinkSeams& seams = {});

// Prints what the virtual module received: one line per transaction on `out` (its bytes, then
// what it did to the module), then "frequency: F kHz" as the last line; decode errors go to
// `err` as "varnel2ctl COMMAND: ...". Returns kExitFailure when there were any.
int PrintModuleReport(const std::string& command, const sim::DecodeResult& decoded,
                      std::ostream& out, std::ostream& err);

// One operation over a link: the seams, Rscom, D2xxUnit and a Bus with LinkMode set and
// LineState 255 (as after start-up).
//
//   LinkSession session("set", *choice);
//   if (!session.Open()) return kExitFailure;
//   ProgramSynthesizer(session.bus(), session.sleeper(), ...);
//   return session.Finish();
class LinkSession {
 public:
  LinkSession(std::string command, LinkChoice choice, const LinkSeams& seams = {});
  LinkSession(std::string command, LinkChoice choice, std::ostream& out, std::ostream& err);
  ~LinkSession();
  LinkSession(const LinkSession&) = delete;
  LinkSession& operator=(const LinkSession&) = delete;

  // Opens the serial port of a serial link. False, after "varnel2ctl COMMAND: cannot open
  // serial port COMn ("device"): why" (or the device named) on stderr, when it does not open.
  // True at once for USB links.
  bool Open();

  Bus& bus();
  Sleeper& sleeper();
  // Adapter messages shown so far.
  size_t adapter_failures() const;

  // Runs the operation's frames; on a USB link it stops at the frame after the first one
  // whose adapter calls failed (their messages are shown; the rest would repeat them).
  // False when it stopped.
  bool Send(const std::function<void()>& operation);

  // Lets the next Send run again after a failed frame: for a new operation on the same
  // session (each command of a server).
  void ForgetFailedFrame();

  // For the virtual module: prints what it received since the last report (PrintModuleReport),
  // when it received anything. False when that input was malformed.
  bool ReportModule();

  // Closes the serial port of a serial link.
  void Close();

  // Ends the operation: closes the serial port; for the virtual module prints what it
  // received (PrintModuleReport). Returns the exit status: kExitFailure when the adapter
  // reported a failure or the module's input was malformed, kExitOk otherwise.
  int Finish();

 private:
  struct Parts;
  sim::DecodeResult DecodeSinceLastReport();

  std::string command_;
  LinkChoice choice_;
  std::ostream& out_;
  std::ostream& err_;
  std::unique_ptr<Parts> parts_;
};

}  // namespace varnel2::cli
