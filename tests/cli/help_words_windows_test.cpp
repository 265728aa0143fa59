// On Windows every help text speaks of Windows things: no device paths, XDG folders, libftdi1,
// POSIX signals or udev rules, which a Windows user has none of.

#include <gtest/gtest.h>

#include <QStringList>
#include <string>
#include <vector>

#include "cli/run_varnel2ctl.h"

namespace varnel2::cli {
namespace {

using testing::RunVarnel2ctl;
using testing::Varnel2ctlRun;

// Words of Linux's alone, as a Windows help text must not have them (the list in
// tests/windows/linux-only-words.txt, which the installer's check reads too).
const std::vector<std::string> kLinuxOnlyWords = {
#include "linux_only_words.inc"
};

void ExpectWindowsWordsOnly(const std::string& what, const std::string& text) {
  EXPECT_FALSE(text.empty()) << what;
  for (const std::string& word : kLinuxOnlyWords) {
    EXPECT_EQ(text.find(word), std::string::npos) << what << " says \"" << word << "\":\n" << text;
  }
}

// The commands as the tool's own help lists them.
std::vector<std::string> Commands(const std::string& help) {
  std::vector<std::string> names;
  const size_t start = help.find("Commands:\n");
  const size_t end = help.find("\n\n", start);
  if (start == std::string::npos) return names;
  size_t line = start + 10;
  while (line < end) {
    const size_t next = help.find('\n', line);
    const std::string text = help.substr(line, next - line);
    const size_t first = text.find_first_not_of(' ');
    if (first != std::string::npos)
      names.push_back(text.substr(first, text.find(' ', first) - first));
    line = next + 1;
  }
  return names;
}

TEST(HelpWordsWindowsTest, EveryHelpTextSpeaksOfWindowsThings) {
  // The list is read from its file at configure time: an empty one would hold nothing.
  EXPECT_GE(kLinuxOnlyWords.size(), 10u);
  const Varnel2ctlRun main_help = RunVarnel2ctl({QStringLiteral("--help")});
  ASSERT_EQ(main_help.exit_code, 0);
  ExpectWindowsWordsOnly("varnel2ctl --help", main_help.out);
  const std::vector<std::string> commands = Commands(main_help.out);
  // set, upload, serve, ports, frame, decode, ...: every one the tool has.
  EXPECT_GE(commands.size(), 6u);
  for (const std::string& command : commands) {
    const Varnel2ctlRun help =
        RunVarnel2ctl({QStringLiteral("help"), QString::fromStdString(command)});
    EXPECT_EQ(help.exit_code, 0) << command;
    ExpectWindowsWordsOnly("varnel2ctl help " + command, help.out);
  }
}

TEST(HelpWordsWindowsTest, TheLinkMessagesSpeakOfComPorts) {
  for (const char* link : {"COM257", "COM 3", "um232", "/dev/ttyUSB0", "/dev/ttyS0", "ttyUSB0"}) {
    const Varnel2ctlRun run = RunVarnel2ctl({QStringLiteral("set"), QStringLiteral("6063"),
                                             QStringLiteral("--link"), QString::fromLatin1(link)});
    EXPECT_EQ(run.exit_code, 2) << link;
    EXPECT_NE(run.err.find("any other COM port (COM14"), std::string::npos) << run.err;
    // What the message says of the links, after the name as it was given.
    const size_t give = run.err.find(": give ");
    ASSERT_NE(give, std::string::npos) << run.err;
    ExpectWindowsWordsOnly(std::string("set --link ") + link, run.err.substr(give));
  }
}

}  // namespace
}  // namespace varnel2::cli
