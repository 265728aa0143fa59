// The real window program serving radio software (varnel2 --serve) on the offscreen platform
// and under a virtual X server, driven by Hamlib's own rigctl; and every way the program can
// fail to reach a display, which must end in its own advice, never in the toolkit's abort.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "remote/rigctl_protocol.h"
#include "remote/synthesizer_rig.h"
#include "support/tool_run.h"
#include "synth/pll.h"
#include "ui/scratch_directory.h"

namespace varnel2::testing {
namespace {

constexpr int kWaitMs = 30000;

// The window's environment: the test's own folders, no display unless one is given.
QProcessEnvironment WindowEnvironment() {
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "XAUTHORITY"}) {
    environment.remove(QString::fromLatin1(name));
  }
  return environment;
}

// The numbers of the processes whose parent is `pid`.
std::vector<qint64> Children(qint64 pid) {
  std::vector<qint64> children;
  std::error_code error;
  for (const auto& task :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
    std::ifstream file(task.path() / "children");
    for (qint64 child = 0; file >> child;) children.push_back(child);
  }
  return children;
}

std::string ExecutableOf(qint64 pid) {
  std::error_code error;
  return std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", error).string();
}

// The socket inodes among the process's open descriptors.
std::set<std::string> SocketInodes(qint64 pid) {
  std::set<std::string> inodes;
  std::error_code error;
  for (const auto& fd :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
    const std::string target = std::filesystem::read_symlink(fd.path(), error).string();
    if (target.rfind("socket:[", 0) == 0) inodes.insert(target.substr(8, target.size() - 9));
  }
  return inodes;
}

// The inode of the socket listening on the loopback TCP port (IPv4), empty when none.
std::string ListeningInode(quint16 port) {
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);
  char local[64];
  std::snprintf(local, sizeof local, "0100007F:%04X", port);
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local_address, remote_address, state, queues, timer, retransmits, uid,
        timeout, inode;
    fields >> slot >> local_address >> remote_address >> state >> queues >> timer >> retransmits >>
        uid >> timeout >> inode;
    if (local_address == local && state == "0A") return inode;
  }
  return {};
}

// The window program with its server, on the virtual module, in a scratch directory whose
// settings file chooses the UM232R link (offset 12, as designed): either on the offscreen
// platform or under xvfb-run on the X11 one. Stopped with SIGTERM when it goes out of scope.
class ServingWindow {
 public:
  enum class Display { kOffscreen, kXvfb };

  ServingWindow(Display display, const QString& listen = QStringLiteral("127.0.0.1:0")) {
    std::ofstream(directory_.FilePath("init.txt"), std::ios::binary)
        << "30\r\n30000\r\n549\r\n3995\r\n6075\r\n6095\r\n15440\r\n6063\r\n12\r\n127\r\n11\r\n";
    QProcessEnvironment environment = WindowEnvironment();
    const QStringList arguments = {"--serve", listen, "--link", "sim"};
    process_.setWorkingDirectory(QString::fromStdString(directory_.Path()));
    if (display == Display::kOffscreen) {
      environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
      process_.setProcessEnvironment(environment);
      process_.start(QStringLiteral(VARNEL2_WINDOW_PATH), arguments);
    } else {
      const QString xvfb_run = QStandardPaths::findExecutable(QStringLiteral("xvfb-run"));
      if (xvfb_run.isEmpty()) {
        ADD_FAILURE() << "xvfb-run not found: install the Debian packages xvfb and xauth";
        return;
      }
      environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
#if defined(VARNEL2_SANITIZED_BUILD)
      // The X keyboard library (libxkbcommon-x11) hands strndup a name that is not terminated
      // within the length it gives, which strict string checks report as an overflow there.
      if (environment.contains(QStringLiteral("ASAN_OPTIONS"))) {
        environment.insert(QStringLiteral("ASAN_OPTIONS"),
                           environment.value(QStringLiteral("ASAN_OPTIONS")) +
                               QStringLiteral(":strict_string_checks=0"));
      }
#endif
      process_.setProcessEnvironment(environment);
      process_.start(xvfb_run, QStringList{"-a", VARNEL2_WINDOW_PATH} + arguments);
    }
    if (!process_.waitForStarted(kWaitMs)) {
      ADD_FAILURE() << "the window did not start";
      return;
    }
    QElapsedTimer waited;
    waited.start();
    // Until it says where it listens, or that it cannot.
    while (!process_.canReadLine() && waited.elapsed() < kWaitMs &&
           ErrorsSoFar().find("cannot listen") == std::string::npos) {
      process_.waitForReadyRead(100);
      if (process_.state() == QProcess::NotRunning) break;
    }
    first_line_ = QString::fromUtf8(process_.readLine());
    static const QRegularExpression kListening(
        QStringLiteral("^varnel2: listening on 127\\.0\\.0\\.1:(\\d+)\n$"));
    const auto match = kListening.match(first_line_);
    if (match.hasMatch()) port_ = static_cast<quint16>(match.captured(1).toUInt());
    // The window itself: under xvfb-run, the child that runs our program.
    pid_ = process_.processId();
    if (display == Display::kXvfb) {
      for (const qint64 child : Children(pid_)) {
        if (ExecutableOf(child) == std::filesystem::canonical(VARNEL2_WINDOW_PATH).string()) {
          pid_ = child;
        }
      }
    }
  }
  ~ServingWindow() { Stop(); }

  quint16 port() const { return port_; }
  qint64 pid() const { return pid_; }
  bool Running() const { return process_.state() == QProcess::Running; }
  const QString& first_line() const { return first_line_; }
  // Stops it; what it wrote on stderr.
  std::string Stop() {
    if (process_.state() != QProcess::NotRunning) {
      ::kill(static_cast<pid_t>(pid_), SIGTERM);
      if (!process_.waitForFinished(kWaitMs)) {
        process_.kill();
        process_.waitForFinished(kWaitMs);
      }
    }
    err_ += process_.readAllStandardError().toStdString();
    return err_;
  }
  std::string ErrorsSoFar() {
    err_ += process_.readAllStandardError().toStdString();
    return err_;
  }

 private:
  ScratchDirectory directory_;
  QProcess process_;
  QString first_line_;
  quint16 port_ = 0;
  qint64 pid_ = 0;
  std::string err_;
};

// What serve answers to f after this F, with the window's offset.
std::string ServeFrequencyAfter(const char* hz, int32_t offset) {
  const std::optional<remote::Tuning> tuning =
      remote::AimTuning(*remote::ParseFrequency(hz), offset, SynthSettings{});
  return std::to_string(TrueFrequencyHz(tuning->settings) + 1000 * int64_t{offset}) + "\n";
}

TEST(WindowServeProgramTest, RigctlTunesTheWindowAndTheWindowAloneHoldsTheLinkAndThePort) {
  for (const auto display : {ServingWindow::Display::kOffscreen, ServingWindow::Display::kXvfb}) {
    SCOPED_TRACE(display == ServingWindow::Display::kXvfb ? "Xvfb" : "offscreen");
    ServingWindow window(display);
    ASSERT_NE(window.port(), 0) << window.first_line().toStdString() << window.Stop();
    // Started on the settings file's link, the module has the start-up's 6060 kHz.
    EXPECT_EQ(RunRigctl(window.port(), {"f"}, kWaitMs).out, ServeFrequencyAfter("6072000", 12));
    for (const char* hz : {"7100000", "14074123", "3573000"}) {
      SCOPED_TRACE(hz);
      const ToolRun set = RunRigctl(window.port(), {"F", hz}, kWaitMs);
      EXPECT_EQ(set.exit_code, 0) << set.err;
      // f answers only what went out to the module without a failure.
      EXPECT_EQ(RunRigctl(window.port(), {"f"}, kWaitMs).out, ServeFrequencyAfter(hz, 12));
    }
    // One program: no second one was started for the link or the server, and the listening
    // socket is the window's own.
    EXPECT_EQ(Children(window.pid()), std::vector<qint64>{});
    const std::string inode = ListeningInode(window.port());
    ASSERT_FALSE(inode.empty());
    EXPECT_EQ(SocketInodes(window.pid()).count(inode), 1u);
    const std::string err = window.Stop();
    EXPECT_EQ(err.find("Fehler"), std::string::npos) << err;
  }
}

// A port that is taken: the window says so, on stderr and in a box, and runs without the
// server rather than not at all.
TEST(WindowServeProgramTest, APortThatIsTakenIsReportedAndTheWindowRunsOn) {
  QTcpServer taken;
  ASSERT_TRUE(taken.listen(QHostAddress(QHostAddress::LocalHost), 0));
  const QString address = QStringLiteral("127.0.0.1:%1").arg(taken.serverPort());
  ServingWindow window(ServingWindow::Display::kOffscreen, address);
  EXPECT_EQ(window.port(), 0);
  QElapsedTimer waited;
  waited.start();
  while (window.ErrorsSoFar().find("without the server") == std::string::npos &&
         waited.elapsed() < kWaitMs) {
    QTest::qWait(50);
  }
  const std::string err = window.ErrorsSoFar();
  EXPECT_NE(err.find("varnel2: cannot listen on " + address.toStdString() + ": "),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("; the window runs without the server\n"), std::string::npos) << err;
  EXPECT_TRUE(window.Running());
}

// An X display number that no server has: no socket of that number, abstract or in /tmp.
std::string UnusedDisplay() {
  std::ifstream unix_sockets("/proc/net/unix");
  const std::string sockets((std::istreambuf_iterator<char>(unix_sockets)),
                            std::istreambuf_iterator<char>());
  for (int number = 97;; ++number) {
    // Appended piece by piece: g++ 12 warns falsely on "..." + std::to_string(...).
    const std::string digits = std::to_string(number);
    std::string name = "/tmp/.X11-unix/X";
    name += digits;
    std::string lock = "/tmp/.X";
    lock += digits;
    lock += "-lock";
    if (!std::filesystem::exists(name) && sockets.find(name + "\n") == std::string::npos &&
        !std::filesystem::exists(lock)) {
      std::string display = ":";
      display += digits;
      return display;
    }
  }
}

// Each way of not reaching a display ends with the program's own advice and status 2: never
// the toolkit's abort (SIGABRT, status 134) with its advice to reinstall.
TEST(WindowServeProgramTest, EveryWayOfNotReachingADisplayEndsInTheAdviceAndStatusTwo) {
  const std::string display = UnusedDisplay();
  const QString q_display = QString::fromStdString(display);
  struct Case {
    const char* what;
    std::vector<std::pair<const char*, QString>> environment;
    QStringList arguments;
  };
  const std::vector<Case> cases = {
      {"no display at all", {}, {}},
      {"a stale DISPLAY", {{"DISPLAY", q_display}}, {}},
      {"a stale DISPLAY, the virtual module and the server",
       {{"DISPLAY", q_display}},
       {"--link", "sim", "--serve", "4532"}},
      {"-display naming a display that is not there", {}, {"-display", q_display}},
      {"-display over a stale DISPLAY", {{"DISPLAY", q_display}}, {"-display", q_display}},
      {"-platform bogus", {}, {"-platform", "bogus"}},
      {"-platform bogus with a display named", {{"DISPLAY", q_display}}, {"-platform", "bogus"}},
      {"QT_QPA_PLATFORM=bogus", {{"QT_QPA_PLATFORM", "bogus"}}, {}},
      {"-platform xcb without a display", {}, {"-platform", "xcb"}},
      {"a Wayland display that is not there",
       {{"WAYLAND_DISPLAY", "wayland-97"}},
       {"-platform", "wayland"}},
      // These platforms start without a screen and would abort at the first window.
      {"QT_QPA_PLATFORM=linuxfb with no framebuffer",
       {{"QT_QPA_PLATFORM", "linuxfb:fb=/nonexistent/fb0"}},
       {}},
      {"-platform linuxfb with no framebuffer", {}, {"-platform", "linuxfb:fb=/nonexistent/fb0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDirectory directory;
    QProcessEnvironment environment = WindowEnvironment();
    QTemporaryDir runtime;
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
    for (const auto& [name, value] : c.environment) {
      environment.insert(QString::fromLatin1(name), value);
    }
    QProcess program;
    program.setProcessEnvironment(environment);
    program.setWorkingDirectory(QString::fromStdString(directory.Path()));
    program.start(QStringLiteral(VARNEL2_WINDOW_PATH), c.arguments);
    ASSERT_TRUE(program.waitForFinished(kWaitMs)) << "the window did not end";
    const std::string err = program.readAllStandardError().toStdString();
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit) << err;
    EXPECT_EQ(program.exitCode(), 2) << err;
    EXPECT_EQ(err.rfind("varnel2: ", 0), 0u) << err;
    EXPECT_NE(err.find("The window needs a desktop session (X11 or Wayland)."), std::string::npos)
        << err;
    EXPECT_NE(err.find("\n    xvfb-run "), std::string::npos) << err;
    EXPECT_NE(err.find("Debian packages xvfb and xauth"), std::string::npos) << err;
    EXPECT_EQ(err.find("Reinstalling"), std::string::npos) << err;
    // The options the user gave come back in the command to try.
    if (c.arguments.contains("--serve")) {
      EXPECT_NE(err.find(" --link sim --serve 127.0.0.1:4532\n"), std::string::npos) << err;
    }
    // What was named and failed is said.
    if (std::string(c.what).find("linuxfb") != std::string::npos) {
      EXPECT_NE(err.find("linuxfb"), std::string::npos) << err;
    } else if (c.arguments.contains("bogus") ||
               environment.value(QStringLiteral("QT_QPA_PLATFORM")) == "bogus") {
      EXPECT_NE(err.find("\"bogus\""), std::string::npos) << err;
    } else if (environment.contains(QStringLiteral("DISPLAY")) ||
               c.arguments.contains("-display")) {
      EXPECT_NE(err.find(display), std::string::npos) << err;
    }
  }
}

}  // namespace
}  // namespace varnel2::testing
