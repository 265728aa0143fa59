// varnel2ctl serve --link L: lets radio software tune the module through the network protocol
// of Hamlib's rigctld.

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QHostAddress>
#include <QStringList>
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>

#include "cli/command.h"
#include "cli/command_line.h"
#include "cli/link_options.h"
#include "cli/link_session.h"
#include "cli/messages.h"
#include "cli/reference_options.h"
#include "cli/stop_signals.h"
#include "common/last_frequency.h"
#include "common/parse_integer.h"
#include "common/repeated_reports.h"
#include "common/text.h"
#include "remote/rig_record.h"
#include "remote/rig_server.h"
#include "remote/synthesizer_rig.h"

namespace varnel2::cli {
namespace {

constexpr char kName[] = "serve";
constexpr char kDefaultListen[] = "127.0.0.1:4532";

// The window's start-up frequency, which the module gets when nothing else is known.
constexpr int32_t kWindowStartSetting = 6060;
// While the start frequency has not reached the module, it is sent again before an f at
// most this often.
constexpr std::chrono::seconds kStartRetryInterval(2);

// The rig as the server drives it: each tuning is an operation of its own on the session (a
// failed frame, an adapter unplugged, fails that command, and the next one tries the link
// again; a serial port whose device went away is opened again first). What the link last
// received is the link's record (common/last_frequency.h), shared with every other program
// of ours: each frame sent updates it, a frame that failed marks the registers unknown, and a
// record that another program wrote since is what the module holds and gives.
class SessionRig : public remote::RigControl {
 public:
  SessionRig(LinkSession& session, remote::SynthesizerRig& rig, std::string link,
             RepeatedReports& reports)
      : session_(session), rig_(rig), record_(rig, std::move(link)), reports_(reports) {}

  int SetFrequency(const remote::AskedFrequency& frequency) override {
    record_.Follow();
    return Reported([&] { return rig_.SetFrequency(frequency); });
  }

  int64_t FrequencyHz() override {
    record_.Follow();
    const auto now = std::chrono::steady_clock::now();
    if (rig_.start_waiting() && now - last_start_try_ >= kStartRetryInterval) {
      last_start_try_ = now;
      if (Reported([&] { return rig_.RetryStart(); }) == remote::kRigOk) {
        std::cerr << "varnel2ctl serve: tuned to " << rig_.FrequencyHz()
                  << " Hz now that the link works\n"
                  << std::flush;
      }
    }
    return rig_.FrequencyHz();
  }

  // Programs the frequency the server starts with and says on stderr what and why.
  void Start(const remote::AskedFrequency& frequency, const std::string& why) {
    last_start_try_ = std::chrono::steady_clock::now();
    const int status = Reported([&] { return rig_.Start(frequency); });
    if (status == remote::kRigOk) {
      std::cerr << "varnel2ctl serve: tuned to " << rig_.FrequencyHz() << " Hz, " << why << '\n';
    } else {
      std::cerr << "varnel2ctl serve: could not tune to " << rig_.FrequencyHz() << " Hz, " << why
                << "; f answers it, and it is sent again before an f (every "
                << kStartRetryInterval.count() << " s at most) until it reaches the module\n";
    }
    std::cerr << std::flush;
  }

 private:
  // A poll every second with the adapter unplugged fails the same way each time: the link's
  // messages of a tuning are written once per change of failure, with a count when it ends.
  int Reported(const std::function<int()>& tuning) {
    reports_.BeginRun();
    const int status = Program(tuning);
    reports_.EndRun(status != remote::kRigOk);
    return status;
  }

  int Program(const std::function<int()>& tuning) {
    session_.ForgetFailedFrame();
    switch (session_.RecoverSerialPort()) {
      case LinkSession::PortState::kOpen:
        break;
      case LinkSession::PortState::kReopened:
        rig_.ForgetSent();
        break;
      case LinkSession::PortState::kNotOpen:
        return remote::kRigIoError;
    }
    int status = remote::kRigIoError;
    if (!session_.Send([&] { status = tuning(); })) {
      // Stopped inside the frame: the module may have taken part of it.
      rig_.ForgetSent();
    }
    Keep();
    return status;
  }

  // Writes what the link now holds, when it changed.
  void Keep() {
    std::string error;
    if (record_.Keep(&error)) return;
    if (!keep_failed_) {
      // Once: the server works on without it.
      keep_failed_ = true;
      PrintError(std::cerr, "serve", "the frequency is not kept for the next start: " + error);
    }
  }

  LinkSession& session_;
  remote::SynthesizerRig& rig_;
  remote::RigRecord record_;
  RepeatedReports& reports_;
  bool keep_failed_ = false;
  std::chrono::steady_clock::time_point last_start_try_;
};

std::optional<int32_t> ParseOffsetArgument(std::string_view text, std::string* error) {
  // Decimal digits with an optional minus sign, -20..20, as the offset slider holds.
  bool digits = !text.empty();
  for (size_t i = 0; i < text.size(); ++i) {
    if (!(text[i] >= '0' && text[i] <= '9') && !(i == 0 && text[i] == '-' && text.size() > 1)) {
      digits = false;
    }
  }
  if (!digits || text.size() > 6) {
    *error = Quoted(text) + " is not an offset (decimal digits)";
    return std::nullopt;
  }
  const int32_t value = ParseInteger(std::string(text));
  if (value < -20 || value > 20) {
    *error = "offset " + std::string(text) + " is outside -20..20";
    return std::nullopt;
  }
  return value;
}

int RunServe(const QStringList& arguments) {
  QCommandLineParser parser;
  parser.setApplicationDescription(QString::fromStdString(
      std::string(
          "Serves the network protocol of Hamlib's rigctld, so that radio software (and\n"
          "'rigctl -m 2') can set and read the frequency: F/set_freq tunes to the frequency\n"
          "in Hz minus the offset, to the Hz from 2001 kHz up and to whole kHz below;\n"
          "f/get_freq answers the frequency the module gives, plus the offset, to the Hz\n"
          "(a half Hz to the even neighbour). At start the module is tuned to --frequency,\n"
          "else to the last frequency programmed on the link, else to 6060 kHz; stderr\n"
          "says which. The link L is as for 'set'; with sim or sim-serial each tuning prints\n"
          "what the virtual module received. The protocol has no authentication: listen on\n"
          "another address than 127.0.0.1 only on a network you trust. ") +
      kServeStopHelp +
      " stop the server once the frame on the bus is sent. With a calibrated\n"
      "reference F aims at the true output and f answers it."));
  const ReferenceOptions reference_options;
  const QCommandLineOption link_option(QStringLiteral("link"),
                                       QStringLiteral("The link to the module (required)."),
                                       QStringLiteral("L"));
  const QCommandLineOption listen_option(
      QStringLiteral("listen"),
      QStringLiteral("Address and port to listen on: A.B.C.D:PORT, [IPv6]:PORT, or PORT alone "
                     "for 127.0.0.1 (default 127.0.0.1:4532; port 0: any free port)."),
      QStringLiteral("ADDR:PORT"), QString::fromLatin1(kDefaultListen));
  const QCommandLineOption trim_option(QStringLiteral("trim"),
                                       QStringLiteral("Crystal trim byte 0..255 (default 127)."),
                                       QStringLiteral("N"), QStringLiteral("127"));
  const QCommandLineOption offset_option(
      QStringLiteral("offset"),
      QStringLiteral("Display offset in kHz, -20..20 (default 0), as the offset slider."),
      QStringLiteral("K"), QStringLiteral("0"));
  const QCommandLineOption frequency_option(
      QStringLiteral("frequency"),
      QStringLiteral("The frequency to tune to at start, in Hz as F takes it (the offset "
                     "subtracted). Default: the last frequency programmed on the link, else "
                     "6060 kHz as the window starts."),
      QStringLiteral("HZ"));
  parser.addOptions({link_option, listen_option, trim_option, offset_option, frequency_option});
  AddReferenceOptions(parser, reference_options);
  if (const std::optional<int> done = ParseArguments(
          parser, kName, "varnel2ctl serve --link L [--listen ADDR:PORT] [options]",
          ProtectNegativeNumbers(
              arguments, {"link", "listen", "trim", "offset", "frequency", "reference", "ppm"}))) {
    return *done;
  }
  if (!parser.positionalArguments().isEmpty()) {
    return UsageError(kName, "unexpected argument " +
                                 Quoted(ArgumentBytes(parser.positionalArguments().front())));
  }
  std::string error;
  const std::optional<uint8_t> trim =
      ParseTrimArgument(ArgumentBytes(parser.value(trim_option)), &error);
  if (!trim) return UsageError(kName, error);
  const std::optional<int32_t> offset =
      ParseOffsetArgument(ArgumentBytes(parser.value(offset_option)), &error);
  if (!offset) return UsageError(kName, error);
  std::optional<remote::AskedFrequency> start_frequency;
  if (parser.isSet(frequency_option)) {
    const std::string text = ArgumentBytes(parser.value(frequency_option));
    start_frequency = remote::ParseFrequency(text);
    if (!start_frequency) {
      return UsageError(kName, "--frequency: " + Quoted(text) + " is not a frequency in Hz");
    }
    const int64_t setting = start_frequency->khz - *offset;
    if (setting < remote::SynthesizerRig::kLowestSetting ||
        setting > remote::SynthesizerRig::kHighestSetting) {
      return UsageError(kName, "--frequency: " + text + " Hz is " + std::to_string(setting) +
                                   " kHz after the offset, outside 20..30000 kHz");
    }
  }
  QHostAddress address;
  quint16 port = 0;
  const std::optional<std::string> listen =
      remote::ListenText(ArgumentBytes(parser.value(listen_option)), &error);
  if (!listen) return UsageError(kName, "--listen: " + error);
  if (!remote::ParseListenAddress(*listen, &address, &port, &error)) {
    return UsageError(kName, "--listen: " + error);
  }
  const std::optional<LinkChoice> choice = RequiredLink(kName, parser, link_option);
  if (!choice) return kExitUsage;
  int reference_status = kExitOk;
  const std::optional<Reference> reference =
      ReferenceInForce(kName, parser, reference_options, &reference_status);
  if (!reference) return reference_status;

  RepeatedReports reports(std::cerr, std::string("varnel2ctl ") + kName + ": ");
  LinkSession session(kName, *choice, LinkSeams{{}, nullptr, &reports.stream()});
  if (!session.Open()) return kExitFailure;
  session.set_reference(*reference);
  remote::SynthesizerRig rig(
      session.bus(), session.sleeper(), *offset, *trim,
      [&session] { return static_cast<int>(session.failures()); }, *reference);
  const std::string link_name = StateName(*choice);
  SessionRig session_rig(session, rig, link_name, reports);
  remote::RigServer server(
      session_rig, [&session] { session.ReportModule(); }, std::cerr, "varnel2ctl serve: client ");
  if (!server.Listen(address, port, &error)) {
    PrintError(std::cerr, kName, "cannot listen on " + *listen + ": " + error);
    session.Close();
    return kExitFailure;
  }
  // Before the first frame: a signal then lets it finish.
  StopSignals stop_signals;
  stop_signals.QuitEventLoopOnStop();
  const QString bound = server.address().protocol() == QAbstractSocket::IPv6Protocol
                            ? "[" + server.address().toString() + "]"
                            : server.address().toString();
  std::cout << "varnel2ctl serve: listening on " << bound.toStdString() << ':' << server.port()
            << '\n'
            << std::flush;
  if (!std::cout) {
    // Said now, with its cause, rather than after hours of serving with its reports lost.
    PrintError(std::cerr, kName,
               std::string("cannot write standard output: ") + std::strerror(errno));
    std::cout.clear();
    std::clearerr(stdout);
    server.Close();
    session.Close();
    return kExitFailure;
  }
  // The module cannot be read back: it is given a known frequency before the first poll.
  const int64_t offset_hz = 1000 * int64_t{*offset};
  if (start_frequency) {
    session_rig.Start(*start_frequency, "the frequency given with --frequency");
  } else {
    std::string warning;
    const std::optional<LastFrequency> kept = ReadLastFrequency(link_name, &warning);
    if (!warning.empty()) PrintError(std::cerr, kName, warning);
    if (kept) {
      session_rig.Start({kept->aim_hz + offset_hz, kept->setting_khz + *offset},
                        "the last frequency programmed on link " + Escaped(link_name));
    } else {
      session_rig.Start(
          {1000 * int64_t{kWindowStartSetting} + offset_hz, kWindowStartSetting + *offset},
          "the window's start-up frequency (no frequency was kept for link " + Escaped(link_name) +
              ")");
    }
  }
  session.ReportModule();
  QCoreApplication::exec();
  server.Close();
  session.Close();
  reports.Flush();
  std::cerr << "varnel2ctl serve: stopped\n";
  return kExitOk;
}

[[maybe_unused]] const bool kRegistered = RegisterCommand(
    {kName, "let radio software tune the module (rigctld's network protocol)", RunServe});

}  // namespace
}  // namespace varnel2::cli
