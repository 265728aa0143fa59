// varnel2ctl frame SETTING: the register programming frame for a setting, as pin images.

#include <QCommandLineParser>
#include <QStringList>
#include <iostream>
#include <optional>
#include <string>

#include "bus/bus.h"
#include "bus/link_stack.h"
#include "cli/command.h"
#include "cli/link_options.h"
#include "cli/messages.h"
#include "cli/output_file.h"
#include "cli/reference_options.h"
#include "common/link_mode.h"
#include "link/d2xx_unit.h"
#include "link/rscom.h"
#include "link/system_clock.h"
#include "sim/sim.h"
#include "sim/vcd.h"
#include "synth/pll.h"
#include "synth/program.h"

namespace varnel2::cli {
namespace {

constexpr char kName[] = "frame";

// The frame only goes to the virtual module, so the pause after the first transaction would
// only slow scripts down.
class NoPauseSleeper : public Sleeper {
 public:
  void Sleep(uint32_t /*milliseconds*/) override {}
};

int RunFrame(const QStringList& arguments) {
  QCommandLineParser parser;
  parser.setApplicationDescription(QStringLiteral(
      "Prints the frame that programs the synthesizer for SETTING (kHz, 20..30000) as pin\n"
      "images: two-digit hexadecimal bytes on one line. The settings are searched from zero,\n"
      "and the pins start from LineState 255, as after start-up. With a calibrated reference\n"
      "the search aims so that the module's true output is nearest the setting."));
  const ReferenceOptions reference_options;
  const QCommandLineOption trim_option(QStringLiteral("trim"),
                                       QStringLiteral("Crystal trim byte 0..255 (default 127)."),
                                       QStringLiteral("N"), QStringLiteral("127"));
  const QCommandLineOption link_option = PinSenseOption();
  const QCommandLineOption vcd_option(
      QStringLiteral("vcd"),
      QStringLiteral("Also writes the bus levels to FILE as a Value Change Dump, one step per "
                     "pin image at the adapter's nominal pace (not a measured one)."),
      QStringLiteral("FILE"));
  parser.addOptions({trim_option, link_option, vcd_option});
  AddReferenceOptions(parser, reference_options);
  parser.addPositionalArgument(QStringLiteral("SETTING"), QStringLiteral("Setting in kHz."));
  if (const std::optional<int> done = ParseArguments(
          parser, kName, "varnel2ctl frame [options] SETTING",
          ProtectNegativeNumbers(arguments, {"trim", "link", "vcd", "reference", "ppm"}))) {
    return *done;
  }
  std::string error;
  const std::optional<ProgrammingArguments> programming =
      ParseProgrammingArguments(parser.positionalArguments(), parser.value(trim_option), &error);
  if (!programming) return UsageError(kName, error);
  const std::optional<LinkChoice> choice = PinSenseLink(kName, parser, link_option);
  if (!choice) return kExitUsage;
  int status = kExitOk;
  const std::optional<Reference> reference =
      ReferenceInForce(kName, parser, reference_options, &status);
  if (!reference) return status;

  // The real bus and programming, with the virtual module's adapter taking the frame.
  sim::SimSerialPort port;
  SteadyTickCounter counter;
  sim::SimFtdiLibrary library;
  StreamErrorDialog dialog(std::cerr);
  NoPauseSleeper sleeper;
  LinkStack stack(port, counter, library, dialog);
  Bus& bus = stack.bus;
  bus.LinkMode = choice->link_mode;
  bus.LineState = 255;

  SynthSettings settings;
  FindPllSettings(settings, programming->setting, *reference);
  ProgramSynthesizer(bus, sleeper, settings, programming->trim);
  if (dialog.shown() || library.frames.size() != 1) {
    PrintError(std::cerr, kName, "the frame did not reach the virtual module");
    return kExitFailure;
  }
  if (parser.isSet(vcd_option)) {
    const std::string path = ArgumentBytes(parser.value(vcd_option));
    const std::string comment = "varnel2ctl frame " + std::to_string(programming->setting) +
                                " --trim " + std::to_string(programming->trim) + " --link " +
                                choice->name + "; one step per pin image at " +
                                std::to_string(sim::kNominalImagesPerSecond) + " images/s, nominal";
    const std::string vcd =
        sim::LevelsToVcd(sim::LevelsFromPinImages(library.frames.front(), choice->link_mode),
                         sim::kNominalImagesPerSecond, comment);
    if (const std::string failure = WriteOutputFile(path, vcd); !failure.empty()) {
      PrintError(std::cerr, kName, failure);
      return kExitFailure;
    }
  }
  // A report that cannot be written fails the command in main.
  std::cout << sim::HexBytes(library.frames.front()) << '\n';
  return kExitOk;
}

[[maybe_unused]] const bool kRegistered =
    RegisterCommand({kName, "print the programming frame for SETTING as pin images", RunFrame});

}  // namespace
}  // namespace varnel2::cli
