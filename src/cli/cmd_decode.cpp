// varnel2ctl decode [FILE]: what a frame of pin images does to the module.

#include <QCommandLineParser>
#include <QStringList>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>

#include "cli/command.h"
#include "cli/link_options.h"
#include "sim/sim.h"

namespace varnel2::cli {
namespace {

constexpr char kName[] = "decode";

int Fail(const std::string& message) {
  std::cerr << "varnel2ctl decode: " << message << '\n';
  return kExitFailure;
}

int RunDecode(const QStringList& arguments) {
  QCommandLineParser parser;
  parser.setApplicationDescription(QStringLiteral(
      "Reads pin images (two-digit hexadecimal bytes, any white space between them) from\n"
      "FILE or standard input and prints each bus transaction they carry, with what it did\n"
      "to the module, and last the frequency the module then shows."));
  const QCommandLineOption link_option(QStringLiteral("link"),
                                       QStringLiteral("Pin sense: um232r (default) or usb-ftdi."),
                                       QStringLiteral("L"), QStringLiteral("um232r"));
  parser.addOptions({link_option});
  parser.addPositionalArgument(QStringLiteral("FILE"),
                               QStringLiteral("File to read; standard input when absent or -."),
                               QStringLiteral("[FILE]"));
  if (const std::optional<int> done =
          ParseArguments(parser, kName, "varnel2ctl decode [options] [FILE]", arguments)) {
    return *done;
  }
  const QStringList positional = parser.positionalArguments();
  if (positional.size() > 1) return UsageError(kName, "give at most one FILE");
  const std::string link = parser.value(link_option).toStdString();
  const std::optional<LinkChoice> choice = ParseLink(link);
  if (!choice || choice->simulated || choice->link_mode <= 10) {
    return UsageError(kName, "--link must be um232r or usb-ftdi, not '" + link + "'");
  }

  std::string text;
  const std::string path = positional.isEmpty() ? "-" : positional.front().toStdString();
  if (path == "-") {
    text.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
    if (std::cin.bad()) return Fail("cannot read standard input");
  } else {
    std::ifstream file(path, std::ios::binary);
    if (!file) return Fail("cannot open " + path + ": " + std::strerror(errno));
    text.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    if (file.bad()) return Fail("cannot read " + path);
  }

  std::string error;
  const std::optional<std::vector<uint8_t>> frame = sim::ParseHexBytes(text, &error);
  if (!frame) return Fail(error);
  if (frame->empty()) return Fail("no pin images in the input");
  const sim::DecodeResult decoded =
      sim::DecodeLines(sim::LevelsFromPinImages(*frame, choice->link_mode));
  return PrintModuleReport(kName, decoded, std::cout, std::cerr);
}

[[maybe_unused]] const bool kRegistered = RegisterCommand(
    {kName, "show the transactions and frequency that pin images carry", RunDecode});

}  // namespace
}  // namespace varnel2::cli
