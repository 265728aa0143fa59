// A serial port whose line changes fail part-way (an adapter pulled out gives EIO): the real
// QSerialPort path reports the first failure with the device and the system's reason.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <QDir>
#include <QTemporaryDir>
#include <cerrno>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "device/emulated_devices.h"

namespace varnel2::device {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

constexpr size_t kFrameChanges = 317;
constexpr size_t kUploadBlockChanges = 494;
// Opening lowers both lines in one change before the frame.
constexpr size_t kOpenChanges = 1;

std::string PortName(const std::string& test) {
  return "ttyV2LineFail" + test + std::to_string(getpid());
}

ChildOptions OnCom3(const EmulatedSerialPort& port) {
  ChildOptions options;
  options.environment.emplace_back(QStringLiteral("VARNEL2_COM3"),
                                   QString::fromStdString(port.Path()));
  return options;
}

TEST(SerialLineFailureTest, SetReportsTheFirstFailedChangeAfterTheWholeFrame) {
  Testbed testbed;
  EmulatedSerialPort port(testbed, PortName("Set"));
  // The frame's first change (RTS, the clock going high for the idle) fails, and all after it.
  port.FailLineChangesAfter(kOpenChanges, EIO);
  const ChildRun run = RunVarnel2ctl(testbed,
                                     {QStringLiteral("set"), QStringLiteral("6063"),
                                      QStringLiteral("--link"), QStringLiteral("COM3")},
                                     OnCom3(port));
  EXPECT_TRUE(run.normal_exit);
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.err, "varnel2ctl set: cannot change the RTS line of \"" + port.Path() +
                         "\": Input/output error\n");
  EXPECT_EQ(run.out, "");
  // The bus ran its frame to the end: one message for the frame, not one per change.
  EXPECT_EQ(port.LineChangesTried(), kOpenChanges + kFrameChanges);
}

TEST(SerialLineFailureTest, UploadStopsAfterTheBlockWhoseChangesFailed) {
  QTemporaryDir directory;
  ASSERT_TRUE(directory.isValid());
  const QString image_path = WriteImageFile(directory.path(), '\x33');
  Testbed testbed;
  EmulatedSerialPort port(testbed, PortName("Upload"));
  // Block 2 fails from its eleventh change on.
  port.FailLineChangesAfter(kOpenChanges + kUploadBlockChanges + 10, EIO);
  const ChildRun run = RunVarnel2ctl(testbed,
                                     {QStringLiteral("upload"), QStringLiteral("eeprom"),
                                      image_path, QStringLiteral("--link"), QStringLiteral("COM3")},
                                     OnCom3(port));
  EXPECT_TRUE(run.normal_exit);
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_THAT(run.err, HasSubstr("varnel2ctl upload: block 1 of 16 sent\n"));
  EXPECT_THAT(run.err, HasSubstr("line of \"" + port.Path() +
                                 "\": Input/output error\nvarnel2ctl upload: block 2 of 16 not "
                                 "sent\n"));
  EXPECT_THAT(run.err, Not(HasSubstr("block 3")));
  EXPECT_EQ(port.LineChangesTried(), kOpenChanges + 2 * kUploadBlockChanges);
}

// A server on an emulated port as COM3, keeping its records in `state`.
class ServeOnPort : public EmulatedServer {
 public:
  ServeOnPort(const Testbed& testbed, const EmulatedSerialPort& port, const std::string& state)
      : EmulatedServer(testbed, {QStringLiteral("--link"), QStringLiteral("COM3")},
                       WithState(OnCom3(port), state)) {}

 private:
  static ChildOptions WithState(ChildOptions options, const std::string& state) {
    options.environment.emplace_back(QStringLiteral("XDG_STATE_HOME"),
                                     QString::fromStdString(state));
    return options;
  }
};

// A USB serial adapter pulled out and put back: the descriptor the server holds is dead for
// good, so the tuning after the failure closes the port and opens the device again by its name.
TEST(SerialLineFailureTest, ServeReopensThePortOfAnAdapterPluggedBackIn) {
  QTemporaryDir state;
  Testbed testbed;
  EmulatedSerialPort port(testbed, PortName("ServeReopen"));
  ServeOnPort server(testbed, port, state.path().toStdString());
  EXPECT_EQ(server.Ask("f"), "6060000\n");
  port.Unplug();
  EXPECT_EQ(server.Ask("F 7000000"), "RPRT -6\n");
  EXPECT_EQ(port.LineChangesSincePlug(), 0u);
  // Back: the next tuning reopens the port and sends its whole frame.
  EXPECT_EQ(server.Ask("F 7000000"), "RPRT 0\n");
  EXPECT_EQ(server.Ask("f"), "7000000\n");
  EXPECT_EQ(port.LineChangesSincePlug(), kOpenChanges + kFrameChanges);
  const std::string err = server.Stop();
  EXPECT_THAT(err, HasSubstr("varnel2ctl serve: cannot change the RTS line of \"" + port.Path() +
                             "\": Input/output error\n"
                             "varnel2ctl serve: reopened serial port COM3 (\"" +
                             port.Path() + "\")\n"));
}

// A USB serial adapter pulled out, and another one (a radio's CAT cable, say) takes its name and
// device number: the server drives none of its lines and says which device it found, until
// the first adapter is back.
TEST(SerialLineFailureTest, ServeReopensOnlyTheDeviceFirstOpened) {
  QTemporaryDir state;
  Testbed testbed;
  EmulatedSerialPort port(testbed, PortName("ServeSameDevice"), "A50285BI");
  ServeOnPort server(testbed, port, state.path().toStdString());
  EXPECT_EQ(server.Ask("f"), "6060000\n");
  port.Unplug();
  EXPECT_EQ(server.Ask("F 7000000"), "RPRT -6\n");
  port.ReplugAnotherAdapter("FT9ZQ3CAT");
  for (int attempt = 0; attempt < 2; ++attempt) {
    EXPECT_EQ(server.Ask("F 7000000"), "RPRT -6\n");
    EXPECT_EQ(port.LineChangesSincePlug(), 0u);
  }
  // The first one back under the name: opened again, and the whole frame sent.
  port.ReplugAnotherAdapter("A50285BI");
  EXPECT_EQ(server.Ask("F 7000000"), "RPRT 0\n");
  EXPECT_EQ(server.Ask("f"), "7000000\n");
  EXPECT_EQ(port.LineChangesSincePlug(), kOpenChanges + kFrameChanges);
  const std::string err = server.Stop();
  EXPECT_THAT(err, HasSubstr("varnel2ctl serve: not reopening serial port COM3 (\"" + port.Path() +
                             "\"): it now leads to another device (USB 0403:6001 serial "
                             "FT9ZQ3CAT) than the one first opened (USB 0403:6001 serial "
                             "A50285BI); it is used again once that one is back\n"));
  EXPECT_THAT(err,
              HasSubstr("varnel2ctl serve: reopened serial port COM3 (\"" + port.Path() + "\")\n"));
}

// The start frame fails (the adapter is not there yet): f answers the frequency tried, and once
// the adapter works, an f sends it.
TEST(SerialLineFailureTest, ServeSendsItsStartFrequencyOnceTheLinkWorks) {
  QTemporaryDir state;
  Testbed testbed;
  EmulatedSerialPort port(testbed, PortName("ServeStart"));
  port.FailLineChangesAfter(kOpenChanges, EIO);
  ServeOnPort server(testbed, port, state.path().toStdString());
  EXPECT_EQ(server.Ask("f"), "6060000\n");
  port.Replug();
  // Tried again at most every 2 s.
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  EXPECT_EQ(server.Ask("f"), "6060000\n");
  EXPECT_EQ(port.LineChangesSincePlug(), kOpenChanges + kFrameChanges);
  const std::string err = server.Stop();
  EXPECT_THAT(err, HasSubstr("varnel2ctl serve: could not tune to 6060000 Hz, the window's "
                             "start-up frequency"));
  EXPECT_THAT(err, HasSubstr("varnel2ctl serve: reopened serial port COM3"));
  EXPECT_THAT(err, HasSubstr("varnel2ctl serve: tuned to 6060000 Hz now that the link works\n"));
}

}  // namespace
}  // namespace varnel2::device
