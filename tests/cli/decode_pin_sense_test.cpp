// decode on input made for the other pin sense: one hint at the end of the first frame, only
// when that frame held no well-formed transaction but empty ones.

#include <gtest/gtest.h>

#include <QByteArray>
#include <QStringList>
#include <string>

#include "cli/run_varnel2ctl.h"

namespace varnel2 {
namespace {

using testing::RunVarnel2ctl;

constexpr char kHintToUsbFtdi[] = "try --link usb-ftdi";
constexpr char kHintToUm232r[] = "try --link um232r";

size_t Count(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

std::string Frame(int setting, const char* sense) {
  const testing::Varnel2ctlRun run =
      RunVarnel2ctl({"frame", QString::number(setting), "--link", sense});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  return run.out;
}

TEST(DecodePinSenseTest, SaysOnceWhichSenseTheFirstFrameMayBeIn) {
  const std::string inverted = Frame(6063, "usb-ftdi");
  const std::string straight = Frame(6063, "um232r");
  struct Case {
    const char* what;
    std::string input;
    const char* sense;
    int exit_code;
    const char* hint;  // nullptr: no hint
  };
  const Case cases[] = {
      {"inverted frame read straight", inverted, "um232r", 1, kHintToUsbFtdi},
      {"straight frame read inverted", straight, "usb-ftdi", 1, kHintToUm232r},
      {"two inverted frames", inverted + inverted, "um232r", 1, kHintToUsbFtdi},
      {"blank lines first", "\n \n" + inverted, "um232r", 1, kHintToUsbFtdi},
      {"no line end", inverted.substr(0, inverted.size() - 1), "um232r", 1, kHintToUsbFtdi},
      {"the right sense", straight + straight, "um232r", 0, nullptr},
      {"the right inverted sense", inverted, "usb-ftdi", 0, nullptr},
      // A glitch with no transaction around it says nothing about the pin sense.
      {"both lines at once only", "FF FB EB FF\n", "um232r", 1, nullptr},
      // A good first frame: later trouble is not about the pin sense.
      {"good frame, then a bad one", straight + inverted, "um232r", 1, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const testing::Varnel2ctlRun run =
        RunVarnel2ctl({"decode", "--link", c.sense}, QByteArray::fromStdString(c.input));
    EXPECT_EQ(run.exit_code, c.exit_code) << run.err;
    EXPECT_EQ(Count(run.err, "other pin sense"), c.hint == nullptr ? 0u : 1u) << run.err;
    if (c.hint != nullptr) {
      EXPECT_EQ(Count(run.err, c.hint), 1u) << run.err;
    }
  }
}

}  // namespace
}  // namespace varnel2
