// Messages that leave the user a next step: the option or name that was meant, command names
// in any case, and no warning of the toolkit's about the locale when none is set.

#include <gtest/gtest.h>

#include <QProcessEnvironment>
#include <QStringList>
#include <string>
#include <utility>
#include <vector>

#include "cli/link_options.h"
#include "cli/run_varnel2ctl.h"
#include "common/text.h"
#include "link/ports_config.h"

namespace varnel2::cli {
namespace {

using varnel2::testing::RunVarnel2ctl;
using varnel2::testing::Varnel2ctlRun;

TEST(UnknownOptionTest, OneStyleForEveryCommandWithTheOptionMeantAndThePointerToHelp) {
  struct Case {
    QStringList arguments;
    const char* err;
  };
  const Case cases[] = {
      {{"set", "6063", "--lnk", "sim"},
       "varnel2ctl set: unknown option \"--lnk\" (did you mean \"--link\"?); see \"varnel2ctl "
       "set --help\"\n"},
      {{"serve", "--link", "sim", "--listn", "4533"},
       "varnel2ctl serve: unknown option \"--listn\" (did you mean \"--listen\"?); see "
       "\"varnel2ctl serve --help\"\n"},
      {{"upload", "-x", "eeprom", "image.bin", "--link", "sim"},
       "varnel2ctl upload: unknown option \"-x\"; see \"varnel2ctl upload --help\"\n"},
      {{"pll", "--bogus", "20"},
       "varnel2ctl pll: unknown option \"--bogus\"; see \"varnel2ctl pll --help\"\n"},
      {{"--verison"},
       "varnel2ctl: unknown option \"--verison\" (did you mean \"--version\"?); see "
       "\"varnel2ctl --help\"\n"},
      {{"--bogus=1"}, "varnel2ctl: unknown option \"--bogus\"; see \"varnel2ctl --help\"\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments.join(' ').toStdString());
    const Varnel2ctlRun run = RunVarnel2ctl(c.arguments);
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, c.err);
  }
}

TEST(UnknownLinkTest, ANearMissNamesTheLinkMeant) {
  struct Case {
    const char* given;
    const char* meant;  // empty: nothing near enough
  };
  for (const Case& c :
       {Case{"ttyUSB0", "/dev/ttyUSB0"}, Case{"ttyS0", "/dev/ttyS0"},
        Case{"dev/ttyACM0", "/dev/ttyACM0"}, Case{"um232", "um232r"}, Case{"UM232", "um232r"},
        Case{"usbftdi", "usb-ftdi"}, Case{"um232:A5XK3RJT", "um232r:A5XK3RJT"}, Case{"simm", "sim"},
        Case{"sim-seral", "sim-serial"}, Case{"com", "COM1"}, Case{"serial", ""}, Case{"x", ""},
        Case{"", ""}}) {
    SCOPED_TRACE(c.given);
    // Linux's advice; Windows answers a device path with COM names (link_names_test.cpp).
    const std::string message = UnknownLinkMessageOn(LinkSystem::kLinux, c.given);
    EXPECT_EQ(message.rfind("unknown link \"" + std::string(c.given) + "\": give COM1..COM10", 0),
              0u)
        << message;
    const std::string suggestion = "; did you mean \"" + std::string(c.meant) + "\"?";
    if (*c.meant != '\0') {
      EXPECT_EQ(message.substr(message.size() - suggestion.size()), suggestion) << message;
    } else {
      EXPECT_EQ(message.find("did you mean"), std::string::npos) << message;
    }
  }
  for (const char* command : {"set", "serve"}) {
    SCOPED_TRACE(command);
    const Varnel2ctlRun run =
        RunVarnel2ctl(QStringList{command} + QStringList{"--link", "ttyUSB0"} +
                      (command == std::string("set") ? QStringList{"6063"} : QStringList{}));
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_NE(run.err.find(ThisLinkSystem() == LinkSystem::kLinux
                               ? "did you mean \"/dev/ttyUSB0\"?"
                               : "the Device Manager shows its number"),
              std::string::npos)
        << run.err;
  }
}

// An adapter's name with its colon but no serial number is no near miss of itself: the message
// says what is missing instead of suggesting what was given.
TEST(UnknownLinkTest, ASuggestionNeverRepeatsTheLinkGiven) {
  for (const char* given : {"um232r:", "UM232R:", "usb-ftdi:", "Usb-Ftdi:"}) {
    SCOPED_TRACE(given);
    const std::string message = UnknownLinkMessage(given);
    EXPECT_EQ(message.find("did you mean"), std::string::npos) << message;
    EXPECT_NE(message.find("; after \"" + std::string(given) +
                           "\" comes the adapter's serial number (\"varnel2ctl ports\" lists "
                           "them)"),
              std::string::npos)
        << message;
  }
  // Only the adapters take a serial number: another link's name before ":" is suggested alone,
  // and a name that is no link's gets no word of a serial number.
  const std::vector<std::pair<const char*, std::string>> colon_cases = {
      {"COM1:",
       "; only um232r and usb-ftdi take a serial number after \":\": did you mean \"COM1\"?"},
      {"com10:",
       "; only um232r and usb-ftdi take a serial number after \":\": did you mean \"com10\"?"},
      {"sim:",
       "; only um232r and usb-ftdi take a serial number after \":\": did you mean \"sim\"?"},
      {"Sim-Serial:A5",
       "; only um232r and usb-ftdi take a serial number after \":\": did you mean "
       "\"Sim-Serial\"?"},
      {"um232x:", "; did you mean \"um232r:\"?"},
  };
  for (const auto& [given, advice] : colon_cases) {
    SCOPED_TRACE(given);
    const std::string message = UnknownLinkMessage(given);
    EXPECT_NE(message.find(advice), std::string::npos) << message;
    EXPECT_EQ(message.find("comes the adapter's serial number"), std::string::npos) << message;
  }
  for (const char* given : {"foo:", "xyzzy:", "COM0:"}) {
    SCOPED_TRACE(given);
    // On Windows "COM11:" is the port COM11 itself, a link that takes no message.
    if (!varnel2::SystemSerialDevice(given).empty()) continue;
    const std::string message = UnknownLinkMessage(given);
    EXPECT_EQ(message.find("serial number"), std::string::npos) << message;
  }
  // Whatever is given, what is suggested is another name, letters in any case.
  for (const char* given : {"um232r:", "um232r", "SIM", "sim-serial", "com1", "COM10", "Um232r:x",
                            "usb-ftdi:", "um232x:", "dev/ttyUSB0", "ttyUSB0", "COM1:", "sim:"}) {
    SCOPED_TRACE(given);
    const std::string message = UnknownLinkMessage(given);
    const size_t at = message.find("did you mean \"");
    if (at == std::string::npos) continue;
    const size_t start = at + std::string("did you mean \"").size();
    const std::string suggestion = message.substr(start, message.find('"', start) - start);
    EXPECT_FALSE(SameIgnoringCase(suggestion, given)) << message;
  }
}

TEST(CommandNameTest, CommandsAreTakenInAnyCaseAndANearMissIsNamed) {
  const Varnel2ctlRun upper = RunVarnel2ctl({"SET", "6063", "--link", "sim"});
  EXPECT_EQ(upper.exit_code, 0) << upper.err;
  EXPECT_NE(upper.out.find("frequency: 6063.291 kHz"), std::string::npos) << upper.out;
  const Varnel2ctlRun mixed = RunVarnel2ctl({"Pll", "3999"});
  EXPECT_EQ(mixed.exit_code, 0) << mixed.err;
  EXPECT_EQ(mixed.out, "3999 25 1999 50 3998\n");
  EXPECT_EQ(RunVarnel2ctl({"HELP", "SET"}).out, RunVarnel2ctl({"set", "--help"}).out);

  const Varnel2ctlRun typo = RunVarnel2ctl({"uplaod", "ram", "x.bin"});
  EXPECT_EQ(typo.exit_code, 2);
  EXPECT_EQ(typo.err.rfind("varnel2ctl: unknown command \"uplaod\" (did you mean \"upload\"?); "
                           "see \"varnel2ctl --help\"\n",
                           0),
            0u)
      << typo.err;
}

// Under cron, a systemd unit or `env -i` no locale is set; the C library's UTF-8 C locale
// stands in, so the toolkit has nothing to warn about (Qt 6.5 and later, as on Debian 13, warn
// about any other; Debian 12's Qt 6.4 does not).
TEST(LocaleTest, NoLocaleWarningWhenNoneIsSet) {
  for (const char* locale : {"", "C", "POSIX", "C.UTF-8"}) {
    SCOPED_TRACE(std::string("LANG=") + locale);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"LANG", "LANGUAGE", "LC_ALL", "LC_CTYPE", "LC_MESSAGES"}) {
      environment.remove(QString::fromLatin1(name));
    }
    if (*locale != '\0') environment.insert(QStringLiteral("LANG"), QString::fromLatin1(locale));
    const Varnel2ctlRun run = RunVarnel2ctl({"pll", "3999"}, {}, environment);
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, "3999 25 1999 50 3998\n");
  }
  QProcessEnvironment all_c = QProcessEnvironment::systemEnvironment();
  all_c.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
  EXPECT_EQ(RunVarnel2ctl({"pll", "3999"}, {}, all_c).err, "");
}

}  // namespace
}  // namespace varnel2::cli
