// varnel2ctl upload eeprom|ram FILE --link L: sends an image file's first 256 bytes to the
// module's EEPROM or the synthesizer's register RAM, as the window's upload buttons do.

#include <QCommandLineParser>
#include <QStringList>
#include <cerrno>
#include <iostream>
#include <optional>
#include <string>

#include "cli/command.h"
#include "cli/command_line.h"
#include "cli/link_options.h"
#include "cli/link_session.h"
#include "cli/messages.h"
#include "cli/stop_signals.h"
#include "common/last_frequency.h"
#include "upload/upload.h"

namespace varnel2::cli {
namespace {

constexpr char kName[] = "upload";

std::optional<uint8_t> ParseTarget(const QString& text) {
  if (text == QStringLiteral("eeprom")) return Bus::kEepromAddress;
  if (text == QStringLiteral("ram")) return Bus::kSynthesizerAddress;
  return std::nullopt;
}

// The pause after each block, cut short by a stop signal.
class StoppablePause : public Sleeper {
 public:
  explicit StoppablePause(StopSignals& stop_signals) : signals_(stop_signals) {}
  void Sleep(uint32_t milliseconds) override { signals_.Pause(milliseconds); }

 private:
  StopSignals& signals_;
};

// What a stop signal left in the module's memory.
std::string StoppedMessage(int signal_number, size_t sent, uint8_t address) {
  const std::string memory =
      address == Bus::kEepromAddress ? "the EEPROM" : "the synthesizer's register RAM";
  const std::string count = std::to_string(ImageUploader::kBlockCount);
  std::string message = std::string("stopped by ") + StopSignals::Name(signal_number);
  if (sent == 0) return message + " before the first block: nothing was sent";
  if (sent == ImageUploader::kBlockCount) {
    return message + " after the last block: all " + count + " blocks were sent";
  }
  message += " after block " + std::to_string(sent) + " of " + count + ": ";
  message += sent == 1 ? "block 1 was sent" : "blocks 1 to " + std::to_string(sent) + " were sent";
  message += ", " + std::to_string(sent + 1);
  if (sent + 1 < ImageUploader::kBlockCount) message += " to " + count;
  message += sent + 1 < ImageUploader::kBlockCount ? " were not" : " was not";
  return message + "; " + memory + " now holds a partial image";
}

}  // namespace

int RunUpload(const QStringList& arguments, const LinkSeams& seams) {
  QCommandLineParser parser;
  parser.setApplicationDescription(QString::fromStdString(
      std::string(
          "Sends the first 256 bytes of FILE (a shorter file is padded with zeros, a longer one\n"
          "cut; either is noted on standard error) to the module's EEPROM (eeprom, address D0)\n"
          "or the synthesizer's register RAM (ram, address D2). A FILE named *.hex or *.ihx is\n"
          "read as Intel HEX: its bytes at addresses 0..255 make the image (the rest zeros); a\n"
          "bad record sends nothing. The link L is ") +
      kLinkHelp +
      "or the virtual module as sim or sim-serial, which prints every transaction it received.\n"
      "The "
      "image goes out as 16 blocks of 16 bytes with a 200 ms pause after each, so an upload\n"
      "takes at least 3.2 s; progress is printed on standard error. The first block whose\n"
      "adapter calls fail ends the upload (exit status 1). " +
      kUploadStopHelp +
      " end the block being sent, then the upload, saying which blocks were sent\n"
      "(exit status " +
      kUploadStopStatuses +
      "). Progress that cannot be written (standard error into\n"
      "a pipe that was closed) does not stop the upload; it ends with exit status 1.\n"
      "Nothing is read back."));
  const QCommandLineOption link_option(QStringLiteral("link"),
                                       QStringLiteral("The link to the module (required)."),
                                       QStringLiteral("L"));
  const QCommandLineOption quiet_option(QStringList{QStringLiteral("q"), QStringLiteral("quiet")},
                                        QStringLiteral("Prints no progress."));
  parser.addOptions({link_option, quiet_option});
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
  const std::optional<LinkChoice> choice = RequiredLink(kName, parser, link_option);
  if (!choice) return kExitUsage;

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
  } catch (const std::runtime_error& error) {
    // A bad Intel HEX record: the message names the file and the line.
    PrintError(err, kName, error.what());
    return kExitFailure;
  }
  const ImageUploader::FileInfo& read = uploader.LastFile;
  if (!read.intel_hex && read.bytes < ImageUploader::kImageSize) {
    PrintError(err, kName,
               "note: " + Quoted(file) + " has " + std::to_string(read.bytes) +
                   " bytes; padded with zeros to " + std::to_string(ImageUploader::kImageSize));
  } else if (read.longer) {
    PrintError(err, kName,
               "note: " + Quoted(file) + " is longer than " +
                   std::to_string(ImageUploader::kImageSize) + " bytes; only the first " +
                   std::to_string(ImageUploader::kImageSize) + " are sent");
  }

  // From here on Ctrl+C, SIGTERM and SIGHUP end the block being sent, then the upload, so
  // that the user learns what the memory holds.
  StopSignals stop_signals;
  StoppablePause pause(stop_signals);
  LinkSession session(kName, *choice, seams);
  if (!session.Open()) return kExitFailure;
  // Before the first block: from here on the module's registers are no longer those the
  // link's record holds, whatever comes of the upload, and the server must not skip a frame.
  if (std::string record_error; !ForgetModuleRegisters(StateName(*choice), &record_error)) {
    PrintError(err, kName,
               "the link's record cannot say that the module's state is unknown: " + record_error);
  }
  int block = 0;
  size_t sent_blocks = 0;
  size_t failures = 0;
  const bool quiet = parser.isSet(quiet_option);
  // A stop after a failed block leaves the adapter's messages shown, which makes Finish fail.
  session.Send([&] {
    uploader.SendImage(
        session.bus(), pause, *address,
        [&](int position) {
          if (position == 0) return;  // the bar's return to zero between blocks
          ++block;
          // A block is sent only when every adapter call or line change of its frame
          // succeeded.
          const size_t failed = session.failures();
          const bool sent = failed == failures;
          failures = failed;
          if (sent && sent_blocks + 1 == static_cast<size_t>(block)) ++sent_blocks;
          if (quiet) return;
          err << "varnel2ctl " << kName << ": block " << block << " of "
              << ImageUploader::kBlockCount << (sent ? " sent\n" : " not sent\n") << std::flush;
        },
        [&] { return stop_signals.received() != 0; });
  });
  const int status = session.Finish();
  if (const int signal_number = stop_signals.received(); signal_number != 0) {
    PrintError(err, kName, StoppedMessage(signal_number, sent_blocks, *address));
    return 128 + signal_number;
  }
  // Progress that could not be written (standard error into a pipe that was closed) is a lost
  // report, as standard output's would be. It is no reason to stop: a partial image would be
  // worse than the whole one the user asked for.
  if (status == kExitOk && err.fail()) return kExitFailure;
  return status;
}

namespace {

[[maybe_unused]] const bool kRegistered =
    RegisterCommand({kName, "send an image file to the module's EEPROM or register RAM over a link",
                     [](const QStringList& arguments) { return RunUpload(arguments); }});

}  // namespace
}  // namespace varnel2::cli
