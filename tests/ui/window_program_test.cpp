// The real window program, started as the operator would start it, under a file-size limit.

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTest>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "support/open_descriptor.h"
#include "support/pseudo_terminal.h"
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

// The window program on the offscreen platform, to be started in the scratch directory.
void PrepareWindow(QProcess& program, const ScratchDirectory& directory,
                   QProcessEnvironment environment = QProcessEnvironment::systemEnvironment()) {
  environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  program.setProcessEnvironment(environment);
  program.setWorkingDirectory(QString::fromStdString(directory.Path()));
}

// Whether the running program comes to ignore the signal within a few seconds.
bool ComesToIgnore(QProcess& program, int signal_number) {
  const unsigned long long bit = 1ull << (signal_number - 1);
  QElapsedTimer waited;
  waited.start();
  while (waited.elapsed() < 10000 && program.state() == QProcess::Running) {
    const std::optional<unsigned long long> mask = IgnoredSignals(program.processId());
    if (mask && (*mask & bit) != 0) return true;
    QTest::qWait(20);
  }
  return false;
}

// Save Setup past the limit must fail with EFBIG and be reported (see the settings tests),
// which only happens when the program does not die of SIGXFSZ first: the program itself has
// to ignore that signal, whatever it inherited.
TEST(WindowProgramTest, IgnoresTheFileSizeSignalSoThatSavesPastTheLimitFailInsteadOfKilling) {
  ScratchDirectory directory;
  QProcess program;
  PrepareWindow(program, directory);
  program.setChildProcessModifier([] {
    std::signal(SIGXFSZ, SIG_DFL);
    const rlimit limit{30, 30};
    ::setrlimit(RLIMIT_FSIZE, &limit);
  });
  program.start(QStringLiteral(VARNEL2_WINDOW_PATH), {});
  ASSERT_TRUE(program.waitForStarted(60000)) << program.errorString().toStdString();

  const bool ignored = ComesToIgnore(program, SIGXFSZ);
  const bool was_running = program.state() == QProcess::Running;
  program.kill();
  program.waitForFinished(10000);
  EXPECT_TRUE(was_running) << program.readAllStandardError().toStdString();
  EXPECT_TRUE(ignored);
}

// Its standard error into a pipe that the reader closed, a warning from Qt would kill the
// window in the middle of whatever it does (an upload): the program ignores SIGPIPE itself, so
// that such a write only fails.
TEST(WindowProgramTest, IgnoresTheBrokenPipeSignal) {
  ScratchDirectory directory;
  QProcess program;
  PrepareWindow(program, directory);
  program.setChildProcessModifier([] { std::signal(SIGPIPE, SIG_DFL); });
  program.start(QStringLiteral(VARNEL2_WINDOW_PATH), {});
  ASSERT_TRUE(program.waitForStarted(60000)) << program.errorString().toStdString();
  const bool ignored = ComesToIgnore(program, SIGPIPE);
  program.kill();
  program.waitForFinished(10000);
  EXPECT_TRUE(ignored);
}

// Started with standard error closed, the window keeps descriptor 2 taken: the serial port it
// opens at start (and Qt's own files) get other numbers, so that no warning can be written
// into the port.
TEST(WindowProgramTest, AClosedStandardErrorStaysReservedWhenThePortOpens) {
  ScratchDirectory directory;
  const PseudoTerminal terminal;
  ASSERT_FALSE(terminal.path().empty());
  // Settings whose last line, the link, is COM1: the window opens it as it starts.
  {
    std::ofstream settings(directory.FilePath("init.txt"), std::ios::binary);
    settings
        << "20\r\n30000\r\n3500\r\n7000\r\n10000\r\n14000\r\n21000\r\n6063\r\n0\r\n127\r\n1\r\n";
  }
  QProcess shell;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QStringLiteral("VARNEL2_COM1"), QString::fromStdString(terminal.path()));
  PrepareWindow(shell, directory, environment);
  shell.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("exec \"$0\" 2>&-"),
                                          QStringLiteral(VARNEL2_WINDOW_PATH)});
  ASSERT_TRUE(shell.waitForStarted(60000));
  const auto pid = static_cast<pid_t>(shell.processId());
  std::optional<int> port;
  QElapsedTimer waited;
  waited.start();
  while (!port && waited.elapsed() < 30000 && shell.state() == QProcess::Running) {
    port = DescriptorFor(pid, terminal.path());
    if (!port) QTest::qWait(20);
  }
  const std::optional<OpenDescriptor> standard_error = DescriptorOf(pid, 2);
  shell.kill();
  shell.waitForFinished(10000);
  ASSERT_TRUE(port.has_value()) << "the window never opened COM1";
  EXPECT_NE(*port, 2);
  ASSERT_TRUE(standard_error.has_value()) << "descriptor 2 is not open";
  EXPECT_EQ(standard_error->target, "/dev/null");
  EXPECT_EQ(standard_error->access, O_RDONLY);
}

}  // namespace
}  // namespace varnel2::testing
