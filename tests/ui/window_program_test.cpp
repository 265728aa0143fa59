// The real window program, started as the operator would start it: under a file-size limit,
// with options it does not know, without a display, without a locale.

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

struct ProgramRun {
  int exit_code = -1;
  std::string out;
  std::string err;
};

QProcessEnvironment Environment(bool display) {
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
    environment.remove(QString::fromLatin1(name));
  }
  if (display) environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  return environment;
}

// Runs the program to its end; one that does not end by itself fails the test.
ProgramRun RunProgram(const QStringList& arguments, const QProcessEnvironment& environment) {
  ScratchDirectory directory;
  QProcess program;
  program.setProcessEnvironment(environment);
  program.start(QStringLiteral(VARNEL2_WINDOW_PATH), arguments);
  ProgramRun run;
  if (!program.waitForFinished(60000) || program.exitStatus() != QProcess::NormalExit) {
    program.kill();
    program.waitForFinished(10000);
    ADD_FAILURE() << "varnel2 did not end by itself";
    return run;
  }
  run.exit_code = program.exitCode();
  run.out = program.readAllStandardOutput().toStdString();
  run.err = program.readAllStandardError().toStdString();
  return run;
}

TEST(WindowProgramTest, UnknownOptionsAreRefusedWithTheUsageWithOrWithoutADisplay) {
  for (const QStringList& arguments : {QStringList{"--bogus"}, QStringList{"--lnk", "sim"},
                                       QStringList{"--link", "um232r"}, QStringList{"init.txt"}}) {
    for (const bool display : {true, false}) {
      SCOPED_TRACE(arguments.join(' ').toStdString() + (display ? " (display)" : ""));
      const ProgramRun run = RunProgram(arguments, Environment(display));
      EXPECT_EQ(run.exit_code, 2);
      EXPECT_EQ(run.out, "");
      EXPECT_EQ(run.err.rfind("varnel2: ", 0), 0u) << run.err;
      EXPECT_NE(run.err.find("; see \"varnel2 --help\"\nUsage: varnel2 [--in-config-dir] "
                             "[--link sim]\n"),
                std::string::npos)
          << run.err;
    }
  }
}

TEST(WindowProgramTest, WithoutADisplayTheAdviceNamesThePackagesAndKeepsTheOption) {
  const ProgramRun run = RunProgram({"--link", "sim"}, Environment(false));
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_NE(run.err.find("\n    xvfb-run "), std::string::npos) << run.err;
  EXPECT_NE(run.err.find(" --link sim\n"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("Debian packages xvfb and xauth"), std::string::npos) << run.err;
}

// Under cron or `env -i` no locale is set: the window starts without the toolkit's warning.
TEST(WindowProgramTest, TheVirtualModuleWindowStartsWithoutALocaleAndWithoutAWarning) {
  ScratchDirectory directory;
  QProcessEnvironment environment = Environment(true);
  for (const char* name : {"LANG", "LANGUAGE", "LC_ALL", "LC_CTYPE", "LC_MESSAGES"}) {
    environment.remove(QString::fromLatin1(name));
  }
  QProcess program;
  program.setProcessEnvironment(environment);
  program.setWorkingDirectory(QString::fromStdString(directory.Path()));
  program.start(QStringLiteral(VARNEL2_WINDOW_PATH), {"--link", "sim"});
  ASSERT_TRUE(program.waitForStarted(60000)) << program.errorString().toStdString();
  // Long enough for Qt to have set its locale up and both windows to be shown.
  QTest::qWait(2000);
  const bool was_running = program.state() == QProcess::Running;
  program.kill();
  program.waitForFinished(10000);
  const std::string err = program.readAllStandardError().toStdString();
  EXPECT_TRUE(was_running) << err;
  EXPECT_EQ(err.find("locale"), std::string::npos) << err;
}

}  // namespace
}  // namespace varnel2::testing
