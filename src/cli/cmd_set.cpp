// varnel2ctl set SETTING --link L: programs the synthesizer over a link, as the window does.

#include <QCommandLineParser>
#include <QStringList>
#include <iostream>
#include <optional>
#include <string>

#include "cli/command.h"
#include "cli/command_line.h"
#include "cli/link_options.h"
#include "cli/link_session.h"
#include "cli/messages.h"
#include "cli/reference_options.h"
#include "common/last_frequency.h"
#include "synth/pll.h"
#include "synth/program.h"

namespace varnel2::cli {
namespace {

constexpr char kName[] = "set";

}  // namespace

int RunSet(const QStringList& arguments, const LinkSeams& seams) {
  QCommandLineParser parser;
  parser.setApplicationDescription(QString::fromStdString(
      std::string("Finds the PLL settings for SETTING (kHz, 20..30000) and writes them, with the "
                  "crystal\ntrim, to the synthesizer over the link L: ") +
      kLinkHelp +
      "or the virtual module as sim (on a UM232R) or sim-serial (on COM1's lines), which\n"
      "prints what it received. Adapter failures are printed on standard error, each with\n" +
      kAdapterLibrary +
      "'s own text under it where it gives one, then what to do; so is a serial line change\n"
      "that failed, with the system's reason; the exit status is then 1. Link names are taken in\n"
      "any case (com3, UM232R). With a calibrated reference the search aims so that the\n"
      "module's true output is nearest SETTING."));
  const ReferenceOptions reference_options;
  const QCommandLineOption trim_option(QStringLiteral("trim"),
                                       QStringLiteral("Crystal trim byte 0..255 (default 127)."),
                                       QStringLiteral("N"), QStringLiteral("127"));
  const QCommandLineOption link_option(QStringLiteral("link"),
                                       QStringLiteral("The link to the module (required)."),
                                       QStringLiteral("L"));
  parser.addOptions({trim_option, link_option});
  AddReferenceOptions(parser, reference_options);
  parser.addPositionalArgument(QStringLiteral("SETTING"), QStringLiteral("Setting in kHz."));
  if (const std::optional<int> done =
          ParseArguments(parser, kName, "varnel2ctl set [options] SETTING --link L",
                         ProtectNegativeNumbers(arguments, {"trim", "link", "reference", "ppm"}))) {
    return *done;
  }
  std::string error;
  const std::optional<ProgrammingArguments> programming =
      ParseProgrammingArguments(parser.positionalArguments(), parser.value(trim_option), &error);
  if (!programming) return UsageError(kName, error);
  const std::optional<LinkChoice> choice = RequiredLink(kName, parser, link_option);
  if (!choice) return kExitUsage;
  int reference_status = kExitOk;
  const std::optional<Reference> reference =
      ReferenceInForce(kName, parser, reference_options, &reference_status);
  if (!reference) return reference_status;

  LinkSession session(kName, *choice, seams);
  if (!session.Open()) return kExitFailure;
  session.set_reference(*reference);
  SynthSettings settings;
  FindPllSettings(settings, programming->setting, *reference);
  // A stop leaves the adapter's messages shown, which makes Finish fail.
  session.Send(
      [&] { ProgramSynthesizer(session.bus(), session.sleeper(), settings, programming->trim); });
  const int status = session.Finish();
  // What the link now holds, for the server and the next start. Without a home (cron, a
  // systemd unit, env -i) there is nowhere to keep it, and nothing to say about it on every
  // run; a folder that cannot be written is reported.
  const std::string state_name = StateName(*choice);
  std::ostream& err = seams.err != nullptr ? *seams.err : std::cerr;
  std::string keep_error;
  if (LastFrequencyPath(state_name).empty()) {
  } else if (status == kExitOk) {
    // The module is programmed whether it is kept or not.
    const LinkRecord record{
        LastFrequency{programming->setting, 1000 * int64_t{programming->setting}},
        ProgrammedRegisters(settings, programming->trim)};
    if (!WriteLinkRecord(state_name, record, &keep_error)) {
      PrintError(err, kName, "the frequency is not kept for the server: " + keep_error);
    }
  } else if (!ForgetModuleRegisters(state_name, &keep_error)) {
    // A frame that failed may have left anything in the module.
    PrintError(err, kName,
               "the link's record cannot say that the module's state is unknown: " + keep_error);
  }
  return status;
}

namespace {

[[maybe_unused]] const bool kRegistered =
    RegisterCommand({kName, "program the synthesizer for SETTING over a link",
                     [](const QStringList& arguments) { return RunSet(arguments); }});

}  // namespace
}  // namespace varnel2::cli
