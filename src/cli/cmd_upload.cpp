// varnel2ctl upload eeprom|ram FILE --link L: sends an image file's first 256 bytes to the
// module's EEPROM or the synthesizer's register RAM, as the window's upload buttons do.

#include <QCommandLineParser>
#include <QStringList>
#include <cerrno>
#include <iostream>
#include <optional>
#include <string>

#include "cli/command.h"
#include "cli/link_options.h"
#include "cli/messages.h"
#include "upload/upload.h"

namespace varnel2::cli {
namespace {

constexpr char kName[] = "upload";

std::optional<uint8_t> ParseTarget(const QString& text) {
  if (text == QStringLiteral("eeprom")) return Bus::kEepromAddress;
  if (text == QStringLiteral("ram")) return Bus::kSynthesizerAddress;
  return std::nullopt;
}

}  // namespace

int RunUpload(const QStringList& arguments, const LinkSeams& seams) {
  QCommandLineParser parser;
  parser.setApplicationDescription(QStringLiteral(
      "Sends the first 256 bytes of FILE (a shorter file is padded with zeros) to the module's\n"
      "EEPROM (eeprom, address D0) or the synthesizer's register RAM (ram, address D2) over\n"
      "the link L: COM1..COM10, um232r, usb-ftdi, or the virtual module as sim or sim-serial,\n"
      "which prints every transaction it received. The image goes out as 16 blocks of 16\n"
      "bytes with a 200 ms pause after each, so an upload takes at least 3.2 s; progress is\n"
      "printed on standard error. Nothing is read back from the module."));
  const QCommandLineOption link_option(QStringLiteral("link"),
                                       QStringLiteral("The link to the module (required)."),
                                       QStringLiteral("L"));
  parser.addOptions({link_option});
  parser.addPositionalArgument(QStringLiteral("TARGET"), QStringLiteral("eeprom or ram."));
  parser.addPositionalArgument(QStringLiteral("FILE"), QStringLiteral("The image file."));
  if (const std::optional<int> done = ParseArguments(
          parser, kName, "varnel2ctl upload [options] eeprom|ram FILE --link L", arguments)) {
    return *done;
  }
  const QStringList positional = parser.positionalArguments();
  if (positional.size() != 2) return UsageError(kName, "give eeprom or ram, then FILE");
  const std::optional<uint8_t> address = ParseTarget(positional[0]);
  if (!address) {
    return UsageError(
        kName, "unknown target \"" + ArgumentBytes(positional[0]) + "\": give eeprom or ram");
  }
  if (!parser.isSet(link_option)) {
    return UsageError(kName, std::string("--link L is required: ") + kLinkNames);
  }
  const std::string link = ArgumentBytes(parser.value(link_option));
  const std::optional<LinkChoice> choice = ParseLink(link);
  if (!choice) return UsageError(kName, "unknown link \"" + link + "\": give " + kLinkNames);

  // The file is read whole before the link is touched, so a bad file sends nothing. Its name
  // is used as the bytes given: it need not be UTF-8.
  std::ostream& err = seams.err != nullptr ? *seams.err : std::cerr;
  const std::string file = ArgumentBytes(positional[1]);
  ImageUploader uploader;
  try {
    if (!uploader.ReadImageFile(file)) {
      PrintError(err, kName, SystemError("cannot open", file, errno));
      return kExitFailure;
    }
  } catch (const ImageReadError& error) {
    PrintError(err, kName, "cannot read " + Quoted(file) + ": " + error.reason());
    return kExitFailure;
  }

  LinkSession session(kName, *choice, seams);
  if (!session.Open()) return kExitFailure;
  int block = 0;
  size_t failures = 0;
  uploader.SendImage(session.bus(), session.sleeper(), *address, [&](int position) {
    if (position == 0) return;  // the bar's return to zero between blocks
    ++block;
    // A block is sent only when every adapter call of its frame succeeded.
    const bool sent = session.adapter_failures() == failures;
    failures = session.adapter_failures();
    err << "varnel2ctl " << kName << ": block " << block << " of " << ImageUploader::kBlockCount
        << (sent ? " sent\n" : " not sent\n") << std::flush;
  });
  return session.Finish();
}

namespace {

[[maybe_unused]] const bool kRegistered =
    RegisterCommand({kName, "send an image file to the module's EEPROM or register RAM over a link",
                     [](const QStringList& arguments) { return RunUpload(arguments); }});

}  // namespace
}  // namespace varnel2::cli
