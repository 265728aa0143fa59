// varnel2ctl under a file-size limit (as `prlimit --fsize` or a shell's `ulimit -f` sets one):
// a write past it fails and is reported, instead of the limit's signal killing the tool.

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <QProcess>
#include <QTemporaryDir>
#include <csignal>
#include <string>

namespace varnel2::testing {
namespace {

constexpr rlim_t kLimitBytes = 30;

TEST(FileSizeLimitTest, VcdPastTheLimitIsAnErrorNotADeathBySignal) {
  QTemporaryDir directory;
  ASSERT_TRUE(directory.isValid());
  const QString vcd = directory.filePath(QStringLiteral("out.vcd"));

  QProcess process;
  process.setChildProcessModifier([] {
    // The child starts as a shell would leave it: the signal at its default, the limit set.
    std::signal(SIGXFSZ, SIG_DFL);
    const rlimit limit{kLimitBytes, kLimitBytes};
    ::setrlimit(RLIMIT_FSIZE, &limit);
  });
  process.start(QStringLiteral(VARNEL2CTL_PATH),
                {QStringLiteral("frame"), QStringLiteral("6060"), QStringLiteral("--vcd"), vcd});
  ASSERT_TRUE(process.waitForStarted(60000)) << process.errorString().toStdString();
  ASSERT_TRUE(process.waitForFinished(60000));

  ASSERT_EQ(process.exitStatus(), QProcess::NormalExit)
      << "killed by a signal: " << process.errorString().toStdString();
  EXPECT_EQ(process.exitCode(), 1);
  const std::string err = process.readAllStandardError().toStdString();
  EXPECT_NE(err.find("out.vcd"), std::string::npos) << err;
  // The frame is printed only when everything was written.
  EXPECT_EQ(process.readAllStandardOutput().toStdString(), "");
}

}  // namespace
}  // namespace varnel2::testing
