// varnel2ctl decode [FILE]: what a frame of pin images does to the module.

#include <fcntl.h>
#include <unistd.h>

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
#include "sim/sim.h"

namespace varnel2::cli {
namespace {

constexpr char kName[] = "decode";

int Fail(const std::string& message) {
  PrintError(std::cerr, kName, message);
  return kExitFailure;
}

// Prints what the decoder has found so far: errors on stderr, each transaction with what it
// did to the module on stdout. False once stdout can no longer be written.
bool Drain(sim::LineDecoder& decoder, sim::VirtualModule& module, bool* had_errors) {
  for (const std::string& error : decoder.pending.errors) PrintError(std::cerr, kName, error);
  *had_errors = *had_errors || !decoder.pending.errors.empty();
  std::string out;
  for (const std::string& line : sim::ApplyTransactions(module, decoder.pending.transactions)) {
    out += line;
    out += '\n';
  }
  decoder.pending = {};
  if (!out.empty()) std::cout.write(out.data(), static_cast<std::streamsize>(out.size()));
  return static_cast<bool>(std::cout.flush());
}

// Decodes as the text arrives, so endless input is shown transaction by transaction in bounded
// memory and a malformed item ends the command at once.
int DecodeStream(int fd, const std::string& name, bool inverted) {
  sim::HexByteStream items;
  sim::LineDecoder decoder;
  sim::VirtualModule module;
  bool had_errors = false;
  std::vector<char> buffer(64 * 1024);
  std::vector<uint8_t> images;
  std::string error;
  while (true) {
    const ssize_t count = ::read(fd, buffer.data(), buffer.size());
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return Fail(SystemError("cannot read", name, errno));
    images.clear();
    const bool well_formed =
        count == 0 ? items.Finish(&images, &error)
                   : items.Feed(std::string_view(buffer.data(), static_cast<size_t>(count)),
                                &images, &error);
    for (const uint8_t image : images) decoder.Step(sim::PinImageLevels(image, inverted));
    if (!Drain(decoder, module, &had_errors)) return kExitFailure;
    if (!well_formed) return Fail(error);
    if (count == 0) break;
  }
  if (items.items() == 0) return Fail("no pin images in the input");
  decoder.Finish();
  if (!Drain(decoder, module, &had_errors)) return kExitFailure;
  std::cout << sim::FrequencyLine(module) << '\n' << std::flush;
  return had_errors ? kExitFailure : kExitOk;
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
  const std::string link = ArgumentBytes(parser.value(link_option));
  const std::optional<LinkChoice> choice = ParseLink(link);
  if (!choice || choice->simulated || choice->link_mode <= 10) {
    return UsageError(kName, "--link must be um232r or usb-ftdi, not \"" + link + "\"");
  }

  const bool inverted = choice->link_mode == 12;
  const std::string path = positional.isEmpty() ? "-" : ArgumentBytes(positional.front());
  if (path == "-") return DecodeStream(STDIN_FILENO, "standard input", inverted);
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Fail(SystemError("cannot open", path, errno));
  const int status = DecodeStream(fd, path, inverted);
  ::close(fd);
  return status;
}

[[maybe_unused]] const bool kRegistered = RegisterCommand(
    {kName, "show the transactions and frequency that pin images carry", RunDecode});

}  // namespace
}  // namespace varnel2::cli
