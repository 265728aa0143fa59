// The serial link keeps the first line change that failed, with its errno, while every later
// change still reaches the port.

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "link/rscom.h"
#include "support/fakes.h"

namespace varnel2 {
namespace {

using testing::RecordingSerialPort;
using testing::ScriptedTickCounter;

// Each line change takes its answer from `errors` in turn (0: it works); then they work.
class ScriptedLinesPort : public RecordingSerialPort {
 public:
  bool SetRts(bool high) override { return Answer(RecordingSerialPort::SetRts(high)); }
  bool SetDtr(bool high) override { return Answer(RecordingSerialPort::SetDtr(high)); }
  int LineError() const override { return last_; }
  std::vector<int> errors;

 private:
  bool Answer(bool open) {
    last_ = next_ < errors.size() ? errors[next_] : 0;
    ++next_;
    return open && last_ == 0;
  }
  size_t next_ = 0;
  int last_ = 0;
};

TEST(RscomLineFailureTest, KeepsTheFirstFailureUntilClearedOrReopened) {
  ScriptedLinesPort port;
  port.errors = {0, EIO, ENOTTY, 0};
  ScriptedTickCounter counter;
  Rscom rscom(port, counter);
  rscom.SetDevicePaths([](std::string_view) { return std::string("/dev/ttyUSB0"); });
  ASSERT_TRUE(rscom.ComOpen("COM3:9600,N,8,1"));
  EXPECT_FALSE(rscom.FirstLineFailure().has_value());
  EXPECT_TRUE(rscom.ComSetRts(1));
  EXPECT_FALSE(rscom.ComSetDtr(0));
  EXPECT_FALSE(rscom.ComSetRts(0));
  EXPECT_TRUE(rscom.ComSetDtr(1));
  // Every change reached the port; the first failure is the one kept.
  EXPECT_EQ(port.calls.size(), 3u + 4u);
  ASSERT_TRUE(rscom.FirstLineFailure().has_value());
  EXPECT_STREQ(rscom.FirstLineFailure()->line, "DTR");
  EXPECT_EQ(rscom.FirstLineFailure()->error, EIO);
  EXPECT_EQ(LineFailureText(*rscom.FirstLineFailure()),
            "cannot change the DTR line of \"/dev/ttyUSB0\": Input/output error");

  rscom.ClearLineFailure();
  EXPECT_FALSE(rscom.FirstLineFailure().has_value());
  port.errors.assign(4, 0);
  port.errors.push_back(ENOTTY);
  rscom.ComSetRts(1);  // the script's fifth answer
  ASSERT_TRUE(rscom.FirstLineFailure().has_value());
  EXPECT_EQ(LineFailureText(*rscom.FirstLineFailure()),
            "cannot change the RTS line of \"/dev/ttyUSB0\": Inappropriate ioctl for device");

  // A new open starts afresh; a port that gave no errno is still reported.
  ASSERT_TRUE(rscom.ComOpen("COM3:9600,N,8,1"));
  EXPECT_FALSE(rscom.FirstLineFailure().has_value());
  EXPECT_EQ(LineFailureText(LineFailure{"RTS", "/dev/x", 0}),
            "cannot change the RTS line of \"/dev/x\": the port refused it");
}

TEST(RscomLineFailureTest, NoPortOpenIsNoLineFailure) {
  ScriptedLinesPort port;
  port.errors = {EIO};
  ScriptedTickCounter counter;
  Rscom rscom(port, counter);
  EXPECT_FALSE(rscom.ComSetRts(1));
  EXPECT_FALSE(rscom.FirstLineFailure().has_value());
}

}  // namespace
}  // namespace varnel2
