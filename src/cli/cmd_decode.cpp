// varnel2ctl decode [FILE]: what a frame of pin images does to the module.

#include <QCommandLineParser>
#include <QStringList>
#include <cerrno>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/command.h"
#include "cli/link_options.h"
#include "cli/messages.h"
#include "cli/reference_options.h"
#include "common/file_open.h"
#include "common/link_mode.h"
#include "sim/sim.h"

namespace varnel2::cli {
namespace {

constexpr char kName[] = "decode";

int Fail(const std::string& message) {
  PrintError(std::cerr, kName, message);
  return kExitFailure;
}

// What the first frame of the input (up to the line end after its first pin image, as `frame`
// prints one frame a line) held. Read in the other pin sense, a frame's idle and busy edges
// turn into empty transactions (a start right before a stop) and not one carries a byte.
struct FirstFrame {
  bool open = true;
  size_t transactions = 0;  // well-formed ones, carrying bytes
  size_t empty = 0;         // a start right before a stop
};

// Prints what the decoder has found so far: errors on stderr, each transaction with what it
// did to the module on stdout. False once stdout can no longer be written.
bool Drain(sim::LineDecoder& decoder, sim::VirtualModule& module, bool* had_errors,
           FirstFrame* first) {
  for (const std::string& error : decoder.pending.errors) PrintError(std::cerr, kName, error);
  *had_errors = *had_errors || !decoder.pending.errors.empty();
  if (first->open) {
    // An empty transaction (a start right before a stop) writes nothing: the other sense's
    // frames are full of them.
    for (const sim::Transaction& transaction : decoder.pending.transactions) {
      ++(transaction.bytes.empty() ? first->empty : first->transactions);
    }
  }
  std::string out;
  for (const std::string& line : sim::ApplyTransactions(module, decoder.pending.transactions)) {
    out += line;
    out += '\n';
  }
  decoder.pending = {};
  if (!out.empty()) std::cout.write(out.data(), static_cast<std::streamsize>(out.size()));
  return static_cast<bool>(std::cout.flush());
}

// Ends the first frame; when it held malformed transactions only (empty ones among them),
// says once which pin sense the input may have been made for.
void CloseFirstFrame(FirstFrame* first, bool inverted) {
  if (!first->open) return;
  first->open = false;
  if (first->transactions == 0 && first->empty > 0) {
    PrintError(std::cerr, kName,
               std::string("the first frame holds no well-formed transaction: the input may be "
                           "in the other pin sense; try --link ") +
                   (inverted ? "um232r" : "usb-ftdi"));
  }
}

// Decodes as the text arrives, so endless input is shown transaction by transaction in bounded
// memory and a malformed item ends the command at once.
int DecodeStream(int fd, const std::string& name, bool inverted, const Reference& reference) {
  sim::HexByteStream items;
  sim::LineDecoder decoder;
  sim::VirtualModule module;
  module.reference = reference;
  bool had_errors = false;
  FirstFrame first;
  std::vector<char> buffer(64 * 1024);
  std::vector<uint8_t> images;
  std::string error;
  while (true) {
    const long count = ReadSome(fd, buffer.data(), buffer.size());
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return Fail(SystemError("cannot read", name, errno));
    std::string_view text(buffer.data(), static_cast<size_t>(count));
    // The piece up to the first frame's line end goes first, so that the frame can be judged.
    while (true) {
      const size_t line_end = first.open ? text.find('\n') : std::string_view::npos;
      const std::string_view piece =
          text.substr(0, line_end == std::string_view::npos ? line_end : line_end + 1);
      images.clear();
      const bool well_formed =
          count == 0 ? items.Finish(&images, &error) : items.Feed(piece, &images, &error);
      for (const uint8_t image : images) decoder.Step(sim::PinImageLevels(image, inverted));
      if (!Drain(decoder, module, &had_errors, &first)) return kExitFailure;
      if (!well_formed) return Fail(error);
      if (line_end == std::string_view::npos) break;
      // Blank lines before the first pin image open no frame.
      if (items.items() > 0) CloseFirstFrame(&first, inverted);
      text.remove_prefix(line_end + 1);
    }
    if (count == 0) break;
  }
  if (items.items() == 0) return Fail("no pin images in the input");
  decoder.Finish();
  if (!Drain(decoder, module, &had_errors, &first)) return kExitFailure;
  CloseFirstFrame(&first, inverted);
  std::cout << sim::FrequencyLine(module) << '\n' << std::flush;
  return had_errors ? kExitFailure : kExitOk;
}

int RunDecode(const QStringList& arguments) {
  QCommandLineParser parser;
  parser.setApplicationDescription(QStringLiteral(
      "Reads pin images (two-digit hexadecimal bytes, any white space between them) from\n"
      "FILE or standard input and prints each bus transaction they carry, with what it did\n"
      "to the module, and last the frequency the module then gives: its true output at the\n"
      "calibrated reference, when one is given."));
  const ReferenceOptions reference_options;
  const QCommandLineOption link_option = PinSenseOption();
  parser.addOptions({link_option});
  AddReferenceOptions(parser, reference_options);
  parser.addPositionalArgument(QStringLiteral("FILE"),
                               QStringLiteral("File to read; standard input when absent or -."),
                               QStringLiteral("[FILE]"));
  if (const std::optional<int> done =
          ParseArguments(parser, kName, "varnel2ctl decode [options] [FILE]",
                         ProtectNegativeNumbers(arguments, {"link", "reference", "ppm"}))) {
    return *done;
  }
  const QStringList positional = parser.positionalArguments();
  if (positional.size() > 1) return UsageError(kName, "give at most one FILE");
  const std::optional<LinkChoice> choice = PinSenseLink(kName, parser, link_option);
  if (!choice) return kExitUsage;

  int status = kExitOk;
  const std::optional<Reference> reference =
      ReferenceInForce(kName, parser, reference_options, &status);
  if (!reference) return status;

  const bool inverted = choice->link_mode == kUsbFtdiLinkMode;
  const std::string path = positional.isEmpty() ? "-" : ArgumentBytes(positional.front());
  if (path == "-") return DecodeStream(kStandardInputFd, "standard input", inverted, *reference);
  const int fd = OpenForReading(path);
  if (fd < 0) return Fail(SystemError("cannot open", path, errno));
  status = DecodeStream(fd, path, inverted, *reference);
  CloseFile(fd);
  return status;
}

[[maybe_unused]] const bool kRegistered = RegisterCommand(
    {kName, "show the transactions and frequency that pin images carry", RunDecode});

}  // namespace
}  // namespace varnel2::cli
