// The real window program, started as the operator would start it, under a file-size limit.

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTest>
#include <csignal>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "ui/scratch_directory.h"

namespace varnel2::testing {
namespace {

// The mask of ignored signals that /proc shows for a process, or nothing if it is gone.
std::optional<unsigned long long> IgnoredSignals(qint64 pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("SigIgn:", 0) == 0) return std::stoull(line.substr(7), nullptr, 16);
  }
  return std::nullopt;
}

// Save Setup past the limit must fail with EFBIG and be reported (see the settings tests),
// which only happens when the program does not die of SIGXFSZ first: the program itself has
// to ignore that signal, whatever it inherited.
TEST(WindowProgramTest, IgnoresTheFileSizeSignalSoThatSavesPastTheLimitFailInsteadOfKilling) {
  ScratchDirectory directory;
  QProcess program;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  program.setProcessEnvironment(environment);
  program.setWorkingDirectory(QString::fromStdString(directory.Path()));
  program.setChildProcessModifier([] {
    std::signal(SIGXFSZ, SIG_DFL);
    const rlimit limit{30, 30};
    ::setrlimit(RLIMIT_FSIZE, &limit);
  });
  program.start(QStringLiteral(VARNEL2_WINDOW_PATH), {});
  ASSERT_TRUE(program.waitForStarted(60000)) << program.errorString().toStdString();

  const unsigned long long xfsz = 1ull << (SIGXFSZ - 1);
  bool ignored = false;
  QElapsedTimer waited;
  waited.start();
  while (!ignored && waited.elapsed() < 10000 && program.state() == QProcess::Running) {
    const std::optional<unsigned long long> mask = IgnoredSignals(program.processId());
    ignored = mask && (*mask & xfsz) != 0;
    if (!ignored) QTest::qWait(20);
  }
  const bool was_running = program.state() == QProcess::Running;
  program.kill();
  program.waitForFinished(10000);
  EXPECT_TRUE(was_running) << program.readAllStandardError().toStdString();
  EXPECT_TRUE(ignored);
}

}  // namespace
}  // namespace varnel2::testing
