// A serial port whose line changes fail part-way (an adapter pulled out gives EIO): the real
// QSerialPort path reports the first failure with the device and the system's reason.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <QDir>
#include <QTemporaryDir>
#include <cerrno>
#include <string>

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

}  // namespace
}  // namespace varnel2::device
