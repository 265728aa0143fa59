// The radio programs that speak Hamlib's network protocol, against the real `varnel2ctl serve
// --link sim`: the lines that Hamlib's network client (4.5 and 4.6) and the programs built on it
// send on connecting and while they poll, and the real clients where they run without a window:
// Hamlib's rigctl and rigctld, its Python binding and Quisk's Hamlib hardware module. Each
// external program runs with a HOME of its own.

#include <gtest/gtest.h>
#include <signal.h>

#include <QByteArray>
#include <QFile>
#include <QHostAddress>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "cli/run_varnel2ctl.h"
#include "common/reference.h"
#include "support/signal_child.h"
#include "support/tool_run.h"
#include "synth/pll.h"

namespace {

using varnel2::testing::FindTool;
using varnel2::testing::OutputLines;
using varnel2::testing::OwnStateEnvironment;
using varnel2::testing::RunTool;
using varnel2::testing::ToolEnvironment;
using varnel2::testing::ToolRun;

constexpr int kWaitMs = 30000;

// One `serve --link sim` on a free loopback port; stopped with SIGTERM at the latest when it
// goes out of scope.
class SimServer {
 public:
  explicit SimServer(const QStringList& extra = {}) {
    process_.setProcessEnvironment(state_.get());
    process_.start(QStringLiteral(VARNEL2CTL_PATH),
                   QStringList{"serve", "--listen", "127.0.0.1:0", "--link", "sim"} + extra);
    if (!process_.waitForStarted(kWaitMs)) {
      ADD_FAILURE() << "serve did not start";
      return;
    }
    while (!process_.canReadLine()) {
      if (!process_.waitForReadyRead(kWaitMs)) {
        ADD_FAILURE() << "serve did not say where it listens";
        return;
      }
    }
    static const QRegularExpression kListening(
        QStringLiteral("^varnel2ctl serve: listening on 127\\.0\\.0\\.1:(\\d+)\n"));
    const auto match = kListening.match(QString::fromUtf8(process_.readLine()));
    if (!match.hasMatch()) {
      ADD_FAILURE() << "unexpected first line of serve";
      return;
    }
    port_ = static_cast<quint16>(match.captured(1).toUInt());
  }
  ~SimServer() {
    if (process_.state() != QProcess::NotRunning) Stop();
  }
  quint16 port() const { return port_; }
  QString address() const { return QStringLiteral("127.0.0.1:%1").arg(port_); }
  // Nothing kept for the link: the server starts at the window's 6060 kHz.
  static constexpr char kStart[] = "frequency: 6060.000 kHz";

  // Stops the server; returns what it printed: the virtual module's reports.
  std::string Stop() {
    if (!varnel2::testing::SignalChild(process_, SIGTERM)) {
      ADD_FAILURE() << "serve is not running, so it cannot be stopped";
    } else if (!process_.waitForFinished(kWaitMs)) {
      ADD_FAILURE() << "serve did not stop";
    }
    out_ += process_.readAllStandardOutput().toStdString();
    return out_;
  }

 private:
  OwnStateEnvironment state_;
  QProcess process_;
  quint16 port_ = 0;
  std::string out_;
};

// Debian's own Python, which the Debian packages of the Hamlib binding and Quisk serve.
QString DebianPython() {
  if (QFile::exists(QStringLiteral("/usr/bin/python3"))) return QStringLiteral("/usr/bin/python3");
  return FindTool(QStringLiteral("python3"), "python3");
}

QString ClientScript(const char* name) {
  return QStringLiteral(VARNEL2_CLIENT_SCRIPTS "/") + QString::fromLatin1(name);
}

std::unique_ptr<QTcpSocket> Connect(quint16 port) {
  auto socket = std::make_unique<QTcpSocket>();
  socket->connectToHost(QStringLiteral("127.0.0.1"), port);
  EXPECT_TRUE(socket->waitForConnected(kWaitMs)) << socket->errorString().toStdString();
  return socket;
}

// Sends one line and reads its answer: `lines` lines, or up to "done" for dump_state. An answer
// cut short by a hang-up ends with "<closed>".
std::string Ask(QTcpSocket& socket, const std::string& line, int lines) {
  socket.write(QByteArray::fromStdString(line + "\n"));
  socket.flush();
  std::string text;
  auto complete = [&] {
    if (lines < 0) return text.size() >= 5 && text.compare(text.size() - 5, 5, "done\n") == 0;
    return std::count(text.begin(), text.end(), '\n') >= lines;
  };
  while (!complete()) {
    if (socket.bytesAvailable() == 0 && !socket.waitForReadyRead(kWaitMs)) {
      return text + "<closed>";
    }
    text += socket.readAll().toStdString();
  }
  return text;
}

// The virtual module's frequency lines on the server's output.
std::vector<std::string> FrequencyLines(const std::string& out) {
  std::vector<std::string> lines;
  for (const std::string& line : OutputLines(out)) {
    if (line.rfind("frequency: ", 0) == 0) lines.push_back(line);
  }
  return lines;
}

TEST(ServeClientsTest, ConnectSequencesAndPollsOfRadioSoftware) {
  struct Exchange {
    std::string line;
    int lines;  // -1: up to "done"
    std::string answer;
  };
  struct Transcript {
    const char* client;
    std::vector<Exchange> exchanges;
  };
  const std::string kNone;  // only checked for being no error
  const std::vector<Transcript> transcripts = {
      // Hamlib 4.5's network client (rigctl -m 2, WSJT-X, fldigi, grig, ...) opening the rig:
      // the module has its start-up frequency from the first poll.
      {"Hamlib 4.5",
       {{"\\chk_vfo", 1, "0\n"},
        {"\\dump_state", -1, kNone},
        {"v", 1, "VFOA\n"},
        {"f", 1, "6060000\n"},
        {"V VFOB", 1, "RPRT -11\n"},
        {"s", 2, "0\nVFOA\n"},
        {"V VFOA", 1, "RPRT 0\n"},
        {"f", 1, "6060000\n"},
        {"s", 2, "0\nVFOA\n"},
        {"m", 2, "USB\n0\n"},
        {"\\get_powerstat", 1, "1\n"},
        {"\\get_lock_mode", 2, "0\nRPRT 0\n"},
        {"F 6075000.000000", 1, "RPRT 0\n"},
        {"f", 1, "6075000\n"}}},
      // Hamlib 4.6's asks for the power first, and for the lock before it sets a mode.
      {"Hamlib 4.6",
       {{"\\get_powerstat", 1, "1\n"},
        {"\\chk_vfo", 1, "0\n"},
        {"\\dump_state", -1, kNone},
        {"v", 1, "VFOA\n"},
        {"f", 1, "6075000\n"},
        {"s", 2, "0\nVFOA\n"},
        {"m", 2, "USB\n0\n"},
        {"\\get_lock_mode", 2, "0\nRPRT 0\n"},
        {"M USB 2400", 1, "RPRT 0\n"},
        {"m", 2, "USB\n2400\n"}}},
      // rigctld in front of this server, with the VFO option of its clients.
      {"VFO option",
       {{"\\set_vfo_opt 1", 1, "RPRT 0\n"},
        {"\\chk_vfo", 1, "1\n"},
        {"f VFOA", 1, "6075000\n"},
        {"F VFOA 801000.000000", 1, "RPRT 0\n"},
        {"m VFOA", 2, "USB\n2400\n"},
        {"s VFOA", 2, "0\nVFOA\n"}}},
      // fldigi polls frequency and mode, each retried on an error.
      {"fldigi", {{"f", 1, "801000\n"}, {"m", 2, "USB\n2400\n"}, {"t", 1, "RPRT -11\n"}}},
      // gpredict with its radio reading the squelch: get_dcd as its one-byte code.
      {"gpredict", {{"\x8b", 1, "0\n"}, {"F 801000", 1, "RPRT 0\n"}, {"f", 1, "801000\n"}}},
      // xlog: PTT, which a receiver has not ("not available" is what it ignores).
      {"xlog", {{"t", 1, "RPRT -11\n"}, {"f", 1, "801000\n"}, {"m", 2, "USB\n2400\n"}}},
      // tlf: CW with the passband left as it is.
      {"tlf", {{"M CW -1", 1, "RPRT 0\n"}, {"m", 2, "CW\n2400\n"}, {"f", 1, "801000\n"}}},
      // Quisk's Hamlib module: the '|' form.
      {"Quisk",
       {{"|M USB 0", 1, "set_mode: USB 0|RPRT 0\n"},
        {"|F 6075000", 1, "set_freq: 6075000|RPRT 0\n"},
        {"|f", 1, "get_freq:|Frequency: 6075000|RPRT 0\n"},
        {"|m", 1, "get_mode:|Mode: USB|Passband: 0|RPRT 0\n"}}},
  };
  SimServer server;
  ASSERT_NE(server.port(), 0);
  for (const Transcript& transcript : transcripts) {
    SCOPED_TRACE(transcript.client);
    auto socket = Connect(server.port());
    for (const Exchange& exchange : transcript.exchanges) {
      SCOPED_TRACE("line: " + exchange.line);
      const std::string answer = Ask(*socket, exchange.line, exchange.lines);
      for (const char* error : {"RPRT -4", "RPRT -8", "<closed>"}) {
        EXPECT_EQ(answer.find(error), std::string::npos) << answer;
      }
      if (exchange.answer != kNone) {
        EXPECT_EQ(answer, exchange.answer);
      }
    }
    EXPECT_EQ(Ask(*socket, "q", 1), "RPRT 0\n");
  }
  // gpredict's F 801000 after the VFO option's gives the same registers: no frame.
  EXPECT_EQ(FrequencyLines(server.Stop()),
            (std::vector<std::string>{SimServer::kStart, "frequency: 6075.000 kHz",
                                      "frequency: 801.000 kHz", "frequency: 6075.000 kHz"}));
}

TEST(ServeClientsTest, HamlibsRigctlRunsEveryCommandOfItsTable) {
  const QString rigctl = FindTool(QStringLiteral("rigctl"), "libhamlib-utils");
  if (rigctl.isEmpty()) return;
  SimServer server;
  ASSERT_NE(server.port(), 0);
  // The gets first, whose values come out in this order; then every other command of its table
  // but send_cmd ('w'), whose raw text rigctl waits for until its timeout.
  const QString gets = "F 6075000 f M CW 500 m v s get_dcd get_powerstat chk_vfo get_vfo_info VFOA";
  const QString rest =
      "I 7000000 i X USB 0 x K 7000000 USB 0 k S 0 VFOA N 100 n L AF 0.5 l AF U NB 1 u NB "
      "P BEEP 1 p BEEP G UP g VFO 0 A OFF a R + r O 600 o C 885 c D 23 d set_ctcss_sql 885 "
      "get_ctcss_sql set_dcs_sql 23 get_dcs_sql V VFOA T 0 t E 1 e B 1 _ J 10 j Z 10 z Y 1 0 "
      "y 1 set_powerstat 1 send_dtmf 1 recv_dtmf stop_morse wait_morse send_voice_mem 1 "
      "set_twiddle 5 get_twiddle uplink 1 set_cache 100 get_cache 2 0.5 7000000 USB "
      "4 5000 7000000 USB 1 3 dump_state get_rig_info get_vfo_list get_modes get_clock "
      "get_mode_bandwidths USB set_lock_mode 0 get_lock_mode get_separator b CQ";
  const ToolRun run = RunTool(
      rigctl, QStringList{"-m", "2", "-r", server.address()} + gets.split(' ') + rest.split(' '),
      kWaitMs);
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out.rfind("6075000\nCW\n500\nVFOA\n0\nVFOA\n0\n1\n0\n6075000\nCW\n500\n0\n0\n", 0),
            0u)
      << run.out;
  for (const char* error : {"Not implemented", "Protocol error", "Communication timed out"}) {
    EXPECT_EQ((run.out + run.err).find(error), std::string::npos) << error;
  }
  EXPECT_EQ(FrequencyLines(server.Stop()),
            (std::vector<std::string>{SimServer::kStart, "frequency: 6075.000 kHz"}));
}

quint16 FreePort() {
  QTcpServer probe;
  if (!probe.listen(QHostAddress::LocalHost, 0)) return 0;
  return probe.serverPort();
}

TEST(ServeClientsTest, RigctldInFrontWithTheVfoOption) {
  const QString rigctld = FindTool(QStringLiteral("rigctld"), "libhamlib-utils");
  if (rigctld.isEmpty()) return;
  SimServer server;
  ASSERT_NE(server.port(), 0);
  const quint16 port = FreePort();
  ASSERT_NE(port, 0);
  ToolEnvironment environment;
  QProcess daemon;
  daemon.setProcessEnvironment(environment.get());
  daemon.start(rigctld,
               {"-m", "2", "-r", server.address(), "-T", "127.0.0.1", "-t", QString::number(port)});
  ASSERT_TRUE(daemon.waitForStarted(kWaitMs));
  // rigctld opens this server before it listens itself.
  QTcpSocket socket;
  for (int attempt = 0; attempt < 100; ++attempt) {
    socket.connectToHost(QStringLiteral("127.0.0.1"), port);
    if (socket.waitForConnected(kWaitMs)) break;
    socket.abort();
    QThread::msleep(50);
  }
  ASSERT_EQ(socket.state(), QAbstractSocket::ConnectedState) << "rigctld does not listen";
  const std::pair<std::string, std::string> exchanges[] = {
      {"\\set_vfo_opt 1", "RPRT 0\n"}, {"\\chk_vfo", "1\n"},
      {"F VFOA 6075000", "RPRT 0\n"},  {"f VFOA", "6075000\n"},
      {"M VFOA LSB 2700", "RPRT 0\n"}, {"m VFOA", "LSB\n2700\n"},
      {"s VFOA", "0\nVFOA\n"},         {"v", "VFOA\n"},
  };
  for (const auto& [line, answer] : exchanges) {
    SCOPED_TRACE("line: " + line);
    EXPECT_EQ(Ask(socket, line, static_cast<int>(std::count(answer.begin(), answer.end(), '\n'))),
              answer);
  }
  socket.abort();
  daemon.terminate();
  daemon.waitForFinished(kWaitMs);
  EXPECT_EQ(FrequencyLines(server.Stop()),
            (std::vector<std::string>{SimServer::kStart, "frequency: 6075.000 kHz"}));
}

TEST(ServeClientsTest, HamlibsPythonBinding) {
  const QString python = DebianPython();
  if (python.isEmpty()) return;
  SimServer server;
  ASSERT_NE(server.port(), 0);
  const ToolRun run =
      RunTool(python, {ClientScript("python_hamlib.py"), server.address(), "6075000"}, kWaitMs);
  ASSERT_EQ(run.exit_code, 0) << run.err
                              << "\n(python3-hamlib must be installed for Debian's python3)";
  EXPECT_EQ(run.out,
            "open: 0\n"
            "set_freq: 0\n"
            "get_freq: 0 6075000\n"
            "set_mode: 0\n"
            "get_mode: 0 CW 500\n"
            "get_vfo: 0 VFOA\n"
            "get_dcd: 0 0\n"
            "get_ptt: -11\n");
  EXPECT_EQ(FrequencyLines(server.Stop()),
            (std::vector<std::string>{SimServer::kStart, "frequency: 6075.000 kHz"}));
}

TEST(ServeClientsTest, QuisksHamlibModuleTunesAfterItsFirstMode) {
  const QString python = DebianPython();
  if (python.isEmpty()) return;
  SimServer server;
  ASSERT_NE(server.port(), 0);
  const ToolRun run =
      RunTool(python, {ClientScript("quisk_hamlib.py"), QString::number(server.port()), "6075000"},
              kWaitMs);
  ASSERT_EQ(run.exit_code, 0) << run.err << "\n(the Debian package quisk must be installed)";
  const std::vector<std::string> lines = OutputLines(run.out);
  ASSERT_GE(lines.size(), 3u) << run.out;
  // One mode, answered RPRT 0, and then the frequency.
  EXPECT_EQ(lines[0], "sent |M USB 0");
  EXPECT_EQ(lines[1], "sent |F 6075000");
  EXPECT_EQ(lines.back(), "mode USB frequency 6075000");
  EXPECT_EQ(FrequencyLines(server.Stop()),
            (std::vector<std::string>{SimServer::kStart, "frequency: 6075.000 kHz"}));
}

// What the server answers for F hz at the reference: the true output of the aimed search.
int64_t TrueHz(int64_t hz, const varnel2::Reference& reference) {
  varnel2::SynthSettings settings;
  varnel2::FindPllSettingsHz(settings, static_cast<int32_t>(hz / 1000), hz, reference);
  return varnel2::TrueFrequencyHz(settings, reference);
}

// Quisk with our hardware file: its VFO is the module's frequency (the receiver's LO), tuning
// inside the band leaves the module alone, and Quisk gets back the LO the module truly gives.
TEST(ServeClientsTest, QuisksOwnModulesTuneTheVfoThroughOurHardwareFile) {
  const QString python = DebianPython();
  if (python.isEmpty()) return;
  struct Case {
    QStringList server_options;
    varnel2::Reference reference;
  };
  const Case cases[] = {
      {{}, {}},
      // A crystal 5 ppm fast: Quisk's VFO is the true LO, not the one asked for.
      {{"--ppm", "5"}, {varnel2::kNominalReferenceMillihertz + 50'000}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.server_options.join(' ').toStdString());
    SimServer server(c.server_options);
    ASSERT_NE(server.port(), 0);
    const ToolRun run =
        RunTool(python,
                {ClientScript("quisk_varnel2.py"), QStringLiteral(VARNEL2_QUISK_HARDWARE),
                 QString::number(server.port()), "7100000", "7090000", "7200000"},
                kWaitMs);
    ASSERT_EQ(run.exit_code, 0) << run.err << "\n(the Debian package quisk must be installed)";
    const int64_t start = TrueHz(6060000, c.reference);
    const int64_t lo = TrueHz(7090000, c.reference);
    const int64_t moved = TrueHz(7200000, c.reference);
    EXPECT_EQ(run.out, "open: Varnel-2 LO through 127.0.0.1:" + std::to_string(server.port()) +
                           ", now at " + std::to_string(start) + " Hz\n" + "start: None None\n" +
                           "change: 7100000 " + std::to_string(lo) + "\n" +
                           "vfo float: " + std::to_string(lo) + ".0\n" + "inside: 7105000 " +
                           std::to_string(lo) + "\n" + "poll: None None\n" +
                           // The tuning line keeps its place in the band as the LO moves.
                           "followed: " + std::to_string(7105000 + moved - lo) + " " +
                           std::to_string(moved) + "\n");
    // One frame for the VFO, none for the tuning inside the band, one for the other client:
    // the module got 7090000 Hz aimed at that reference.
    const std::vector<std::string> lines = FrequencyLines(server.Stop());
    ASSERT_EQ(lines.size(), 3u);
    const std::string khz =
        std::to_string(lo / 1000) + "." + std::to_string(lo % 1000 + 1000).substr(1);
    EXPECT_EQ(lines[1], "frequency: " + khz + " kHz");
  }
  // Without a calibration the module gives exactly the VFO asked for.
  EXPECT_EQ(TrueHz(7090000, {}), 7090000);
}

// The Quisk recipe of the radio document, as a user copies it into ~/.quisk_conf.py, read as
// Quisk reads its configuration file: Quisk must take our hardware file and its VFO must tune.
TEST(ServeClientsTest, TheDocumentsQuiskConfigurationTakesOurHardwareFile) {
  const QString python = DebianPython();
  if (python.isEmpty()) return;
  QFile document(QStringLiteral(VARNEL2_RADIO_DOCUMENT));
  ASSERT_TRUE(document.open(QIODevice::ReadOnly)) << VARNEL2_RADIO_DOCUMENT;
  // The indented block that names the hardware file.
  std::vector<std::string> block;
  bool found = false;
  for (const QByteArray& raw : document.readAll().split('\n')) {
    const std::string line = raw.toStdString();
    if (line.rfind("    ", 0) == 0) {
      block.push_back(line.substr(4));
      if (line.find("quisk_hardware_varnel2") != std::string::npos) found = true;
    } else if (found) {
      break;
    } else {
      block.clear();
    }
  }
  ASSERT_TRUE(found) << "no Quisk configuration in " << VARNEL2_RADIO_DOCUMENT;
  SimServer server;
  ASSERT_NE(server.port(), 0);
  // The installed folder is the source tree's, the port the test server's.
  const std::string installed = "/usr/share/varnel2/quisk";
  std::string folder = VARNEL2_QUISK_HARDWARE;
  folder.erase(folder.rfind('/'));
  const std::string port_line = "varnel2_rigctld_port = 4532";
  std::string configuration;
  int replaced = 0;
  for (std::string line : block) {
    if (line.rfind("varnel2ctl ", 0) == 0 || line == "quisk") continue;  // the commands to run
    for (std::string::size_type at; (at = line.find(installed)) != std::string::npos; ++replaced) {
      line.replace(at, installed.size(), folder);
    }
    if (line.rfind(port_line, 0) == 0) {
      line.replace(0, port_line.size(), "varnel2_rigctld_port = " + std::to_string(server.port()));
      ++replaced;
    }
    configuration += line + "\n";
  }
  ASSERT_GE(replaced, 2) << configuration;
  QTemporaryDir home;
  ASSERT_TRUE(home.isValid());
  const QString path = home.filePath(QStringLiteral(".quisk_conf.py"));
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(QByteArray::fromStdString(configuration));
  file.close();
  const ToolRun run =
      RunTool(python, {ClientScript("quisk_conf_varnel2.py"), path, "7100000", "7090000"}, kWaitMs);
  ASSERT_EQ(run.exit_code, 0) << run.err << "\n" << configuration;
  const std::vector<std::string> lines = OutputLines(run.out);
  ASSERT_EQ(lines.size(), 3u) << run.out;
  EXPECT_EQ(lines[0], "hardware file: quisk_hardware_varnel2.py") << configuration;
  EXPECT_EQ(lines[1].rfind("open: Varnel-2 LO through 127.0.0.1:", 0), 0u) << lines[1];
  EXPECT_EQ(lines[2], "change: 7100000 7090000");
  EXPECT_EQ(FrequencyLines(server.Stop()),
            (std::vector<std::string>{SimServer::kStart, "frequency: 7090.000 kHz"}));
}

TEST(ServeClientsTest, QuiskWithoutTheServerSaysSoAndKeepsItsOwnFrequencies) {
  const QString python = DebianPython();
  if (python.isEmpty()) return;
  // A port that nothing listens on any more.
  QTcpServer probe;
  ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
  const quint16 port = probe.serverPort();
  probe.close();
  const ToolRun run =
      RunTool(python,
              {ClientScript("quisk_varnel2.py"), QStringLiteral(VARNEL2_QUISK_HARDWARE),
               QString::number(port), "7100000", "7090000"},
              kWaitMs);
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const std::vector<std::string> lines = OutputLines(run.out);
  ASSERT_EQ(lines.size(), 6u) << run.out;
  EXPECT_EQ(lines[0].rfind("open: Varnel-2: no server at 127.0.0.1:" + std::to_string(port), 0), 0u)
      << lines[0];
  EXPECT_NE(lines[0].find("start varnel2ctl serve"), std::string::npos);
  EXPECT_EQ(lines[2], "change: 7100000 7090000");
  EXPECT_EQ(lines[3], "vfo float: None");
}

TEST(ServeClientsTest, QuiskKeepsTheLoWhereTheModuleCannotGo) {
  const QString python = DebianPython();
  if (python.isEmpty()) return;
  SimServer server;
  ASSERT_NE(server.port(), 0);
  // 40 MHz is beyond the module: the server refuses it, and Quisk is told the LO it has.
  const ToolRun run =
      RunTool(python,
              {ClientScript("quisk_varnel2.py"), QStringLiteral(VARNEL2_QUISK_HARDWARE),
               QString::number(server.port()), "40010000", "40000000"},
              kWaitMs);
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const std::vector<std::string> lines = OutputLines(run.out);
  ASSERT_EQ(lines.size(), 7u) << run.out;
  // Quisk prints what its hardware file prints on its console.
  EXPECT_EQ(lines[2], "Varnel-2: F 40000000 answered RPRT -17");
  EXPECT_EQ(lines[3], "change: 40010000 6060000");
  EXPECT_EQ(FrequencyLines(server.Stop()), std::vector<std::string>{SimServer::kStart});
}

}  // namespace
