// varnel2ctl frame SETTING: the register programming frame for a setting, as pin images.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCommandLineParser>
#include <QStringList>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>

#include "bus/bus.h"
#include "cli/command.h"
#include "cli/link_options.h"
#include "cli/messages.h"
#include "common/write_all.h"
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

// Writes the file where it is, as for a device, a FIFO or a symbolic link (/dev/stdout): the
// message for a failure, empty when all went well.
std::string WriteInPlace(const std::string& path, const std::string& content) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return SystemError("cannot open", path, errno);
  const bool written = std::fwrite(content.data(), 1, content.size(), file) == content.size() &&
                       std::fflush(file) == 0;
  const int error = errno;
  if (std::fclose(file) != 0 || !written) {
    return SystemError("cannot write", path, written ? errno : error);
  }
  return {};
}

// Writes a plain file so that a failure part-way (a full disk, a file size limit) leaves the
// old one whole: into a new file beside it, then renamed over it in one step, keeping its
// permissions. Anything else that is not a plain file is written in place, as before; so is a
// writable file in a folder that takes no new file. The message for a failure, or empty.
std::string WriteFileSafely(const std::string& path, const std::string& content) {
  namespace fs = std::filesystem;
  struct stat old_status;
  const bool exists = ::lstat(path.c_str(), &old_status) == 0;
  if (exists && !S_ISREG(old_status.st_mode)) return WriteInPlace(path, content);

  fs::path directory = fs::path(path).parent_path();
  if (directory.empty()) directory = ".";
  // Hidden, beside the file, so that the rename stays within one file system.
  std::string temp_name = ".";
  temp_name += fs::path(path).filename().string();
  temp_name += ".XXXXXX";
  std::string temp_path = (directory / temp_name).string();
  const int fd = ::mkstemp(temp_path.data());
  if (fd < 0) {
    const int error = errno;
    if (exists && (error == EACCES || error == EPERM || error == EROFS)) {
      return WriteInPlace(path, content);
    }
    return SystemError("cannot open", path, error);
  }
  if (exists) {
    // Best effort: a user may not be allowed to give the file to its old owner.
    if (::fchown(fd, old_status.st_uid, old_status.st_gid) != 0) {
      // It then belongs to whoever wrote it.
    }
    ::fchmod(fd, old_status.st_mode & 07777);
  } else {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, 0666 & ~mask);
  }
  int error = WriteAll(fd, content);
  if (error == 0 && ::fsync(fd) != 0) error = errno;
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error == 0 && ::rename(temp_path.c_str(), path.c_str()) != 0) error = errno;
  if (error != 0) {
    ::unlink(temp_path.c_str());
    return SystemError("cannot write", path, error);
  }
  return {};
}

int RunFrame(const QStringList& arguments) {
  QCommandLineParser parser;
  parser.setApplicationDescription(QStringLiteral(
      "Prints the frame that programs the synthesizer for SETTING (kHz, 20..30000) as pin\n"
      "images: two-digit hexadecimal bytes on one line. The settings are searched from zero,\n"
      "and the pins start from LineState 255, as after start-up."));
  const QCommandLineOption trim_option(QStringLiteral("trim"),
                                       QStringLiteral("Crystal trim byte 0..255 (default 127)."),
                                       QStringLiteral("N"), QStringLiteral("127"));
  const QCommandLineOption link_option(QStringLiteral("link"),
                                       QStringLiteral("Pin sense: um232r (default) or usb-ftdi."),
                                       QStringLiteral("L"), QStringLiteral("um232r"));
  const QCommandLineOption vcd_option(
      QStringLiteral("vcd"),
      QStringLiteral("Also writes the bus levels to FILE as a Value Change Dump, one step per "
                     "pin image at the adapter's nominal pace (not a measured one)."),
      QStringLiteral("FILE"));
  parser.addOptions({trim_option, link_option, vcd_option});
  parser.addPositionalArgument(QStringLiteral("SETTING"), QStringLiteral("Setting in kHz."));
  if (const std::optional<int> done =
          ParseArguments(parser, kName, "varnel2ctl frame [options] SETTING",
                         ProtectNegativeNumbers(arguments, {"trim", "link", "vcd"}))) {
    return *done;
  }
  std::string error;
  const std::optional<ProgrammingArguments> programming =
      ParseProgrammingArguments(parser.positionalArguments(), parser.value(trim_option), &error);
  if (!programming) return UsageError(kName, error);
  const std::string link = ArgumentBytes(parser.value(link_option));
  const std::optional<LinkChoice> choice = ParseLink(link);
  if (!choice || choice->simulated || choice->link_mode <= 10) {
    return UsageError(kName, "--link must be um232r or usb-ftdi, not \"" + link + "\"");
  }

  // The real bus and programming, with the virtual module's adapter taking the frame.
  sim::SimSerialPort port;
  SteadyTickCounter counter;
  sim::SimFtdiLibrary library;
  StreamErrorDialog dialog(std::cerr);
  NoPauseSleeper sleeper;
  Rscom rscom(port, counter);
  D2xxUnit adapter(library, dialog);
  Bus bus(rscom, adapter);
  bus.LinkMode = choice->link_mode;
  bus.LineState = 255;

  SynthSettings settings;
  FindPllSettings(settings, programming->setting);
  ProgramSynthesizer(bus, sleeper, settings, programming->trim);
  if (dialog.shown() || library.frames.size() != 1) {
    PrintError(std::cerr, kName, "the frame did not reach the virtual module");
    return kExitFailure;
  }
  if (parser.isSet(vcd_option)) {
    const std::string path = ArgumentBytes(parser.value(vcd_option));
    const std::string comment = "varnel2ctl frame " + std::to_string(programming->setting) +
                                " --trim " + std::to_string(programming->trim) + " --link " + link +
                                "; one step per pin image at " +
                                std::to_string(sim::kNominalImagesPerSecond) + " images/s, nominal";
    const std::string vcd =
        sim::LevelsToVcd(sim::LevelsFromPinImages(library.frames.front(), choice->link_mode),
                         sim::kNominalImagesPerSecond, comment);
    if (const std::string failure = WriteFileSafely(path, vcd); !failure.empty()) {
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
