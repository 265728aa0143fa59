// Standard streams that are closed when the tool starts (a shell's >&-, <&-, 2>&-): each is a
// bad file descriptor to the tool, never a file it opens later.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/types.h>

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <optional>
#include <string>

#include "cli/run_varnel2ctl.h"
#include "support/open_descriptor.h"

namespace varnel2::cli {
namespace {

// Started with a standard stream closed, the tool does not write its report into (or read its
// input from) whatever descriptor took that number.
TEST(ClosedStreamTest, AClosedStreamIsABadFileDescriptor) {
  struct Case {
    const char* script;
    const char* message;
  };
  for (const Case& c : {
           Case{"exec \"$0\" pll 20 >&-",
                "varnel2ctl pll: cannot write standard output: Bad file descriptor\n"},
           Case{"exec \"$0\" decode <&-",
                "varnel2ctl decode: cannot read \"standard input\": Bad file descriptor\n"},
           Case{"exec \"$0\" ports >&-",
                "varnel2ctl ports: cannot write standard output: Bad file descriptor\n"},
       }) {
    SCOPED_TRACE(c.script);
    QProcess shell;
    shell.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QString::fromLatin1(c.script),
                                            QStringLiteral(VARNEL2CTL_PATH)});
    ASSERT_TRUE(shell.waitForFinished(60000));
    EXPECT_EQ(shell.exitCode(), 1);
    EXPECT_EQ(shell.readAllStandardError().toStdString(), c.message);
  }
}

// Started with standard error closed, the tool keeps descriptor 2 taken for its whole run: the
// files it opens afterwards (its image, Qt's own) get other numbers, so that no message can
// go into one of them.
TEST(ClosedStreamTest, AClosedStandardErrorStaysReservedWhileFilesAreOpened) {
  QTemporaryDir directory;
  ASSERT_TRUE(directory.isValid());
  const QString image = directory.filePath(QStringLiteral("image.bin"));
  {
    QFile file(image);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(256, '\x33'));
  }
  QProcess shell;
  shell.start(
      QStringLiteral("/bin/sh"),
      {QStringLiteral("-c"), QStringLiteral("exec \"$0\" upload eeprom \"$1\" --link sim 2>&-"),
       QStringLiteral(VARNEL2CTL_PATH), image});
  ASSERT_TRUE(shell.waitForStarted(60000));
  const auto pid = static_cast<pid_t>(shell.processId());
  // The upload's pauses keep it running for some 3 s; its standard error is reserved as soon
  // as it starts.
  std::optional<varnel2::testing::OpenDescriptor> standard_error;
  QElapsedTimer waited;
  waited.start();
  while (shell.state() == QProcess::Running && waited.elapsed() < 30000) {
    standard_error = varnel2::testing::DescriptorOf(pid, 2);
    if (standard_error && standard_error->target == "/dev/null") break;
    shell.waitForFinished(20);
  }
  ASSERT_TRUE(standard_error.has_value()) << "descriptor 2 never open";
  EXPECT_EQ(standard_error->target, "/dev/null");
  EXPECT_EQ(standard_error->access, O_RDONLY);
  if (shell.state() != QProcess::NotRunning) {
    ASSERT_TRUE(shell.waitForFinished(60000));
  }
  // Its progress could not be written: the upload still ran to its end.
  EXPECT_EQ(shell.exitCode(), 1);
  EXPECT_EQ(varnel2::testing::OutputLines(shell.readAllStandardOutput().toStdString()).size(), 17u);
}

}  // namespace
}  // namespace varnel2::cli
