// Runs the real `varnel2ctl serve` on a free loopback port and talks to it as radio software
// does: with Hamlib's own client, with several clients at once, and with clients that
// misbehave.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "cli/run_varnel2ctl.h"
#include "support/signal_child.h"
#include "support/tool_run.h"

namespace {

using varnel2::testing::OutputLines;
using varnel2::testing::OwnStateEnvironment;
using varnel2::testing::RunRigctl;
using varnel2::testing::RunVarnel2ctl;
using varnel2::testing::ToolRun;
using varnel2::testing::Varnel2ctlRun;

constexpr int kWaitMs = 30000;

// One server process, with a state folder of its own unless it is given an environment;
// stopped with SIGTERM at the latest when it goes out of scope.
class Server {
 public:
  explicit Server(const QStringList& extra = {}, const QProcessEnvironment* environment = nullptr,
                  const QString& listen = QStringLiteral("127.0.0.1:0")) {
    process_.setProcessEnvironment(environment != nullptr ? *environment : own_state_.get());
    process_.start(QStringLiteral(VARNEL2CTL_PATH),
                   QStringList{"serve", "--listen", listen} + extra);
    if (!process_.waitForStarted(kWaitMs)) {
      ADD_FAILURE() << "serve did not start";
      return;
    }
    static const QRegularExpression kListening(
        QStringLiteral("^varnel2ctl serve: listening on 127\\.0\\.0\\.1:(\\d+)\n"));
    while (!process_.canReadLine()) {
      if (!process_.waitForReadyRead(kWaitMs)) {
        ADD_FAILURE() << "serve did not say where it listens: "
                      << process_.readAllStandardError().toStdString();
        return;
      }
    }
    const QString first = QString::fromUtf8(process_.readLine());
    const auto match = kListening.match(first);
    if (!match.hasMatch()) {
      ADD_FAILURE() << "unexpected first line: " << first.toStdString();
      return;
    }
    port_ = static_cast<quint16>(match.captured(1).toUInt());
  }
  ~Server() {
    if (process_.state() != QProcess::NotRunning) Stop(SIGTERM);
  }

  quint16 port() const { return port_; }
  qint64 pid() const { return process_.processId(); }

  // Sends the signal and waits for the end; returns the exit status (-1: did not end well).
  int Stop(int signal_number) {
    if (!varnel2::testing::SignalChild(process_, signal_number)) {
      ADD_FAILURE() << "serve is not running, so it cannot be stopped";
      return -1;
    }
    if (!process_.waitForFinished(kWaitMs) || process_.exitStatus() != QProcess::NormalExit) {
      return -1;
    }
    out_ += process_.readAllStandardOutput().toStdString();
    err_ = process_.readAllStandardError().toStdString();
    return process_.exitCode();
  }
  const std::string& out() const { return out_; }
  const std::string& err() const { return err_; }

 private:
  OwnStateEnvironment own_state_;
  QProcess process_;
  quint16 port_ = 0;
  std::string out_;
  std::string err_;
};

std::unique_ptr<QTcpSocket> Connect(quint16 port) {
  auto socket = std::make_unique<QTcpSocket>();
  socket->connectToHost(QStringLiteral("127.0.0.1"), port);
  EXPECT_TRUE(socket->waitForConnected(kWaitMs)) << socket->errorString().toStdString();
  return socket;
}

// Reads until `lines` whole lines have come, or the peer hangs up; returns what came.
std::string ReadLines(QTcpSocket& socket, int lines) {
  std::string text;
  while (std::count(text.begin(), text.end(), '\n') < lines) {
    if (socket.bytesAvailable() == 0 && !socket.waitForReadyRead(kWaitMs)) break;
    text += socket.readAll().toStdString();
  }
  return text;
}

std::string Exchange(QTcpSocket& socket, const std::string& line, int lines = 1) {
  socket.write(QByteArray::fromStdString(line));
  socket.flush();
  return ReadLines(socket, lines);
}

// True when the server closes the connection within the wait.
bool HangsUp(QTcpSocket& socket) {
  if (socket.state() == QAbstractSocket::UnconnectedState) return true;
  return socket.waitForDisconnected(kWaitMs);
}

// The virtual module's report blocks on the server's output, each ending in its frequency line.
std::vector<std::vector<std::string>> Reports(const std::string& out) {
  std::vector<std::vector<std::string>> reports(1);
  for (const std::string& line : OutputLines(out)) {
    reports.back().push_back(line);
    if (line.rfind("frequency: ", 0) == 0) reports.emplace_back();
  }
  reports.pop_back();
  return reports;
}

TEST(ServeCommandTest, HamlibClientTunesTheVirtualModule) {
  Server server({"--link", "sim"});
  ASSERT_NE(server.port(), 0);
  const ToolRun set = RunRigctl(server.port(), {"F", "6075000"}, kWaitMs);
  EXPECT_EQ(set.exit_code, 0);
  EXPECT_EQ(set.out, "");
  EXPECT_EQ(set.err, "");
  const ToolRun get = RunRigctl(server.port(), {"f"}, kWaitMs);
  EXPECT_EQ(get.exit_code, 0);
  EXPECT_EQ(get.out, "6075000\n");
  EXPECT_EQ(get.err, "");
  // Out of range: Hamlib's client reports the error, nothing reaches the module.
  const ToolRun low = RunRigctl(server.port(), {"F", "19000"}, kWaitMs);
  EXPECT_NE(low.out + low.err, "");
  EXPECT_NE((low.out + low.err).find("Argument out of domain"), std::string::npos)
      << low.out << low.err;

  ASSERT_EQ(server.Stop(SIGTERM), 0);
  // The window's start-up frequency first, as nothing was kept for the link.
  EXPECT_EQ(server.out(),
            "D2 40 C9 2B 17: registers 40..42 := C9 2B 17\n"
            "D2 0C 0A: register 0C := 0A\n"
            "D2 13 7F: register 13 := 7F\n"
            "frequency: 6060.000 kHz\n"
            "D2 40 CD 68 9C: registers 40..42 := CD 68 9C\n"
            "D2 0C 0A: register 0C := 0A\n"
            "D2 13 7F: register 13 := 7F\n"
            "frequency: 6075.000 kHz\n");
  EXPECT_EQ(server.err(),
            "varnel2ctl serve: tuned to 6060000 Hz, the window's start-up frequency (no frequency "
            "was kept for link sim)\n"
            "varnel2ctl serve: stopped\n");
}

TEST(ServeCommandTest, SerialVirtualModuleAndOffset) {
  Server server({"--link", "sim-serial", "--offset", "12", "--trim", "0"});
  ASSERT_NE(server.port(), 0);
  auto client = Connect(server.port());
  // The window's start-up setting, shown with the offset.
  EXPECT_EQ(Exchange(*client, "f\n"), "6072000\n");
  EXPECT_EQ(Exchange(*client, "F 6087000\n"), "RPRT 0\n");
  EXPECT_EQ(Exchange(*client, "f\n"), "6087000\n");
  EXPECT_EQ(Exchange(*client, "+F 801000\n", 2), "set_freq: 801000\nRPRT 0\n");
  EXPECT_EQ(Exchange(*client, ";f\n"), "get_freq:;Frequency: 801000;RPRT 0\n");
  ASSERT_EQ(server.Stop(SIGINT), 0);
  EXPECT_EQ(server.out(),
            "D2 40 C9 2B 17: registers 40..42 := C9 2B 17\n"
            "D2 0C 0A: register 0C := 0A\n"
            "D2 13 00: register 13 := 00\n"
            "frequency: 6060.000 kHz\n"
            "D2 40 CD 68 9C: registers 40..42 := CD 68 9C\n"
            "D2 0C 0A: register 0C := 0A\n"
            "D2 13 00: register 13 := 00\n"
            "frequency: 6075.000 kHz\n"
            "D2 40 D3 11 26: registers 40..42 := D3 11 26\n"
            "D2 0C 7D: register 0C := 7D\n"
            "D2 13 00: register 13 := 00\n"
            "frequency: 789.000 kHz\n");
}

long RssKib(qint64 pid) {
  QFile status(QStringLiteral("/proc/%1/status").arg(pid));
  if (!status.open(QIODevice::ReadOnly)) return -1;
  static const QRegularExpression kRss(QStringLiteral("VmRSS:\\s+(\\d+) kB"));
  const auto match = kRss.match(QString::fromLatin1(status.readAll()));
  return match.hasMatch() ? match.captured(1).toLong() : -1;
}

TEST(ServeCommandTest, SeveralClientsAtOnceGetEveryAnswerRight) {
  constexpr int kClients = 8;
  constexpr int kRounds = 5;
  constexpr int kBurst = 10;  // F and f pairs sent before the answers are read
  Server server({"--link", "sim"});
  ASSERT_NE(server.port(), 0);

  // Settings of the bands where the window shows the setting itself (60..2000 kHz), one set
  // per client.
  auto frequency_khz = [](int client, int index) { return 100 + client * 200 + index; };
  std::set<std::string> all_answers;
  std::multiset<std::string> expected_reports = {"frequency: 6060.000 kHz"};
  for (int c = 0; c < kClients; ++c) {
    for (int i = 0; i < kRounds * kBurst; ++i) {
      all_answers.insert(std::to_string(frequency_khz(c, i) * 1000) + "\n");
      expected_reports.insert("frequency: " + std::to_string(frequency_khz(c, i)) + ".000 kHz");
    }
  }

  const long rss_before = RssKib(server.pid());
  std::vector<std::string> failures(kClients);
  std::vector<std::thread> threads;
  for (int c = 0; c < kClients; ++c) {
    threads.emplace_back([&, c] {
      QTcpSocket socket;
      socket.connectToHost(QStringLiteral("127.0.0.1"), server.port());
      if (!socket.waitForConnected(kWaitMs)) {
        failures[c] = "no connection";
        return;
      }
      for (int round = 0; round < kRounds; ++round) {
        std::string burst;
        for (int i = 0; i < kBurst; ++i) {
          burst += "F " + std::to_string(frequency_khz(c, round * kBurst + i) * 1000) + "\nf\n";
        }
        socket.write(QByteArray::fromStdString(burst));
        const std::vector<std::string> answers = OutputLines(ReadLines(socket, 2 * kBurst));
        if (answers.size() != 2 * kBurst) {
          failures[c] = "answers missing in round " + std::to_string(round);
          return;
        }
        for (int i = 0; i < kBurst; ++i) {
          if (answers[2 * i] != "RPRT 0") failures[c] += "F answered " + answers[2 * i] + "; ";
          // Another client may have tuned in between: any frequency set is right.
          if (all_answers.count(answers[2 * i + 1] + "\n") == 0) {
            failures[c] += "f answered " + answers[2 * i + 1] + "; ";
          }
        }
      }
      socket.write("q\n");
      ReadLines(socket, 1);
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int c = 0; c < kClients; ++c) EXPECT_EQ(failures[c], "") << "client " << c;
  const long rss_after = RssKib(server.pid());
  std::cout << "serve RSS before the load: " << rss_before << " KiB, after "
            << kClients * kRounds * kBurst << " F and as many f: " << rss_after << " KiB\n";

  ASSERT_EQ(server.Stop(SIGTERM), 0);
  // Every frame reached the virtual module whole: one report per F, with its frequency.
  std::multiset<std::string> reports;
  for (const std::vector<std::string>& report : Reports(server.out())) {
    ASSERT_EQ(report.size(), 4u);
    EXPECT_EQ(report[2], "D2 13 7F: register 13 := 7F");
    reports.insert(report.back());
  }
  EXPECT_EQ(reports, expected_reports);
  EXPECT_EQ(OutputLines(server.err()).back(), "varnel2ctl serve: stopped");
  EXPECT_EQ(OutputLines(server.err()).size(), 2u) << server.err();
}

TEST(ServeCommandTest, MisbehavingClientsAreCutOffAndOthersGoOn) {
  Server server({"--link", "sim"});
  ASSERT_NE(server.port(), 0);
  auto silent = Connect(server.port());
  auto steady = Connect(server.port());
  EXPECT_EQ(Exchange(*steady, "F 6075000\n"), "RPRT 0\n");

  struct Case {
    std::string what;
    QByteArray sent;
    std::string answer;
  };
  const Case cases[] = {
      {"a line of 1025 bytes", QByteArray(1025, 'f') + "\n", "RPRT -8\n"},
      {"more than 1 KiB without a line end", QByteArray(1100, ' '), "RPRT -8\n"},
      {"binary garbage without a line end", QByteArray("\x00\x01\x02\xff", 4), "RPRT -8\n"},
      {"binary garbage in a line", QByteArray("f\x00\n", 3), "RPRT -8\n"},
      {"8-bit bytes in a line", QByteArray("F 6075000\xe2\x80\xaf\n"), "RPRT -8\n"},
      // What came before the garbage is answered first.
      {"commands, then garbage", QByteArray("f\nv\n\x01\x02"), "6075000\nVFOA\nRPRT -8\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto client = Connect(server.port());
    client->write(c.sent);
    client->flush();
    EXPECT_EQ(
        ReadLines(*client, static_cast<int>(std::count(c.answer.begin(), c.answer.end(), '\n'))),
        c.answer);
    EXPECT_TRUE(HangsUp(*client));
    // The others are served as before.
    EXPECT_EQ(Exchange(*steady, "f\n"), "6075000\n");
  }
  // The longest line allowed, and one with a CR before its line end.
  EXPECT_EQ(Exchange(*steady, "f" + std::string(1023, ' ') + "\n"), "6075000\n");
  EXPECT_EQ(Exchange(*steady, "f" + std::string(1023, ' ') + "\r\n"), "6075000\n");
  EXPECT_EQ(Exchange(*steady, "55\n"), "RPRT -4\n");
  EXPECT_EQ(Exchange(*silent, "f\n"), "6075000\n");
  EXPECT_EQ(Exchange(*steady, "q\n"), "RPRT 0\n");
  EXPECT_TRUE(HangsUp(*steady));

  ASSERT_EQ(server.Stop(SIGTERM), 0);
  // The start, six clients cut off, the stop.
  EXPECT_EQ(std::count(server.err().begin(), server.err().end(), '\n'), 8) << server.err();
  EXPECT_NE(server.err().find(" sent a line longer than 1024 bytes; disconnected"),
            std::string::npos);
  EXPECT_NE(server.err().find("bytes that are no command text; disconnected"), std::string::npos);
}

// Lines with CRs in any number and place, with lone LFs and NULs, are each used up: the client
// is answered as rigctld answers it (a CR is a blank), another client is answered within a
// second, and SIGTERM still stops the server.
TEST(ServeCommandTest, NoLineEndHoldsTheServer) {
  Server server({"--link", "sim"});
  ASSERT_NE(server.port(), 0);
  auto other = Connect(server.port());
  EXPECT_EQ(Exchange(*other, "F 6075000\n"), "RPRT 0\n");
  struct Case {
    QByteArray sent;
    std::string answer;
  };
  std::vector<Case> cases;
  for (int crs = 0; crs <= 6; ++crs) {
    const QByteArray run(crs, '\r');
    cases.push_back({"f" + run + "\n", "6075000\n"});
    cases.push_back({run + "f" + run + "\n", "6075000\n"});
    cases.push_back({"f" + run + "v" + run + "\n", "6075000\nVFOA\n"});
    cases.push_back({"\n" + run + "\n" + run + "\\get_freq" + run + "\n", "6075000\n"});
  }
  cases.push_back({QByteArray("f\r\0\r\n", 5), "RPRT -8\n"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sent.toStdString());
    auto client = Connect(server.port());
    client->write(c.sent);
    client->flush();
    const int lines = static_cast<int>(std::count(c.answer.begin(), c.answer.end(), '\n'));
    EXPECT_EQ(ReadLines(*client, lines), c.answer);
    // The server goes on at once: a stalled line would hold it for good.
    other->write("v\n");
    other->flush();
    ASSERT_TRUE(other->waitForReadyRead(1000)) << "no answer within a second";
    EXPECT_EQ(ReadLines(*other, 1), "VFOA\n");
  }
  ASSERT_EQ(server.Stop(SIGTERM), 0);
  EXPECT_EQ(OutputLines(server.err()).back(), "varnel2ctl serve: stopped");
}

TEST(ServeCommandTest, CommandsOfAClientThatHangsUpStillRun) {
  Server server({"--link", "sim"});
  ASSERT_NE(server.port(), 0);
  auto watcher = Connect(server.port());
  {
    // As `echo "F 7000000" | nc -N 127.0.0.1 4532` sends it.
    auto hasty = Connect(server.port());
    hasty->write("F 6075000\nF 7000000\n");
    hasty->flush();
    hasty->disconnectFromHost();
  }
  std::string answer;
  for (int attempt = 0; attempt < 100 && answer != "7000000\n"; ++attempt) {
    answer = Exchange(*watcher, "f\n");
    if (answer != "7000000\n") std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(answer, "7000000\n");
  ASSERT_EQ(server.Stop(SIGTERM), 0);
  // The start and the two tunings.
  EXPECT_EQ(Reports(server.out()).size(), 3u);
  EXPECT_EQ(OutputLines(server.err()).size(), 2u) << server.err();
}

// A client that quits, or sends what is no command, in the same write as a tuning: the
// tuning must not reach the module after it.
TEST(ServeCommandTest, NothingRunsAfterAQuitInTheSameWrite) {
  Server server({"--link", "sim"});
  ASSERT_NE(server.port(), 0);
  for (const char* first : {"q\n", "+q\n", "Q\n", "F\x02\n"}) {
    SCOPED_TRACE(first);
    auto client = Connect(server.port());
    client->write(QByteArray(first) + "F 7000000\n");
    client->flush();
    EXPECT_TRUE(HangsUp(*client));
  }
  // Had a tuning run, this would answer 7000000.
  auto watcher = Connect(server.port());
  EXPECT_EQ(Exchange(*watcher, "f\n"), "6060000\n");
  ASSERT_EQ(server.Stop(SIGTERM), 0);
  EXPECT_EQ(Reports(server.out()).size(), 1u) << server.out();
}

// Enough places for a station's programs several times over; beyond them a newcomer is told,
// in the words Hamlib's client gives a user, that it is refused.
TEST(ServeCommandTest, AllPlacesTakenRefusesInHamlibsWords) {
  Server server({"--link", "sim"});
  ASSERT_NE(server.port(), 0);
  constexpr int kPlaces = 128;
  std::vector<std::unique_ptr<QTcpSocket>> clients;
  for (int i = 0; i < kPlaces; ++i) {
    clients.push_back(Connect(server.port()));
    EXPECT_EQ(Exchange(*clients.back(), "v\n"), "VFOA\n") << "client " << i;
  }
  auto refused = Connect(server.port());
  EXPECT_EQ(Exchange(*refused, "\\chk_vfo\n"), "RPRT -9\n");
  EXPECT_TRUE(HangsUp(*refused));
  // Hamlib's own client, through its Python binding: the open fails as "Command rejected by
  // the rig" (-9), not with a reset connection (-6).
  const QString python = QFile::exists(QStringLiteral("/usr/bin/python3"))
                             ? QStringLiteral("/usr/bin/python3")
                             : QStandardPaths::findExecutable(QStringLiteral("python3"));
  ASSERT_FALSE(python.isEmpty()) << "python3 not found";
  QProcess hamlib;
  hamlib.start(python, {QStringLiteral("-c"),
                        QStringLiteral("import sys, Hamlib\n"
                                       "Hamlib.rig_set_debug(Hamlib.RIG_DEBUG_NONE)\n"
                                       "rig = Hamlib.Rig(2)\n"
                                       "rig.set_conf('rig_pathname', sys.argv[1])\n"
                                       "rig.open()\n"
                                       "print(rig.error_status, 'Command rejected by the rig' in "
                                       "Hamlib.rigerror(rig.error_status))\n"),
                        QStringLiteral("127.0.0.1:%1").arg(server.port())});
  ASSERT_TRUE(hamlib.waitForFinished(kWaitMs));
  EXPECT_EQ(hamlib.readAllStandardOutput().toStdString(), "-9 True\n")
      << hamlib.readAllStandardError().toStdString()
      << "\n(python3-hamlib must be installed for Debian's python3)";

  // One leaves; a new one is served.
  EXPECT_EQ(Exchange(*clients.front(), "q\n"), "RPRT 0\n");
  EXPECT_TRUE(HangsUp(*clients.front()));
  clients.front()->close();
  bool served = false;
  for (int attempt = 0; attempt < 50 && !served; ++attempt) {
    auto late = Connect(server.port());
    served = Exchange(*late, "v\n") == "VFOA\n";
    if (!served) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(served);
  ASSERT_EQ(server.Stop(SIGTERM), 0);
  EXPECT_NE(server.err().find(" refused: all 128 places are taken by clients that sent a command "
                              "within the last 60 s"),
            std::string::npos)
      << server.err();
}

TEST(ServeCommandTest, AdapterFailureAnswersAnIoError) {
  // No FTDI adapter is attached where the tests run: opening it fails.
  Server server({"--link", "um232r"});
  ASSERT_NE(server.port(), 0);
  auto client = Connect(server.port());
  EXPECT_EQ(Exchange(*client, "F 6075000\n"), "RPRT -6\n");
  EXPECT_EQ(Exchange(*client, "F 10000\n"), "RPRT -17\n");
  // Each tuning tries the adapter again: it may have been plugged in meanwhile.
  EXPECT_EQ(Exchange(*client, "F 7000000\n"), "RPRT -6\n");
  ASSERT_EQ(server.Stop(SIGTERM), 0);
  const size_t first = server.err().find("FT_Open");
  ASSERT_NE(first, std::string::npos) << server.err();
  EXPECT_NE(server.err().find("FT_Open", first + 1), std::string::npos) << server.err();
  EXPECT_EQ(server.out(), "");
}

// A client that tunes again and again with no adapter there gets its error each time, but the
// adapter's messages are written once per change of failure, with the count at the end.
TEST(ServeCommandTest, ARepeatedFailureIsWrittenOnceWithItsCount) {
  Server server({"--link", "um232r"});
  ASSERT_NE(server.port(), 0);
  auto client = Connect(server.port());
  constexpr int kTunings = 30;
  for (int i = 0; i < kTunings; ++i) {
    ASSERT_EQ(Exchange(*client, "F 7000000\n"), "RPRT -6\n") << i;
    // Out of range reaches no link: it neither ends nor repeats the failure.
    if (i == kTunings / 2) {
      ASSERT_EQ(Exchange(*client, "F 10000\n"), "RPRT -17\n");
    }
  }
  ASSERT_EQ(server.Stop(SIGTERM), 0);
  const std::string& err = server.err();
  // At the start (with the advice what to do), at the first tuning, and not again.
  size_t opens = 0;
  for (size_t at = err.find("FT_Open"); at != std::string::npos; at = err.find("FT_Open", at + 1)) {
    ++opens;
  }
  EXPECT_EQ(opens, 2u) << err;
  EXPECT_NE(err.find("varnel2ctl serve: the messages above came " + std::to_string(kTunings - 1) +
                     " more times, not shown again\nvarnel2ctl serve: stopped\n"),
            std::string::npos)
      << err;
  EXPECT_LT(OutputLines(err).size(), 20u) << err;
}

// --listen takes host names in any case, refuses addresses no client can reach, and quotes what
// the user gave in every message.
TEST(ServeCommandTest, ListenAddressesAsTheUserWritesThem) {
  for (const char* listen : {"LOCALHOST:0", "LocalHost:0", "0"}) {
    SCOPED_TRACE(listen);
    Server server({"--link", "sim"}, nullptr, QString::fromLatin1(listen));
    ASSERT_NE(server.port(), 0);
    auto client = Connect(server.port());
    EXPECT_EQ(Exchange(*client, "v\n"), "VFOA\n");
  }
  for (const char* listen :
       {"[::1]", "[::1:4532", "::1:4532", "99999", "127.0.0.1:65536", "255.255.255.255:4532",
        "224.0.0.1:4532", "[ff02::1]:4532", "LOCALHOST", "[LOCALHOST]:0"}) {
    SCOPED_TRACE(listen);
    const Varnel2ctlRun run = RunVarnel2ctl({"serve", "--link", "sim", "--listen", listen});
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err.rfind("varnel2ctl serve: --listen: \"" + std::string(listen) + "\"", 0), 0u)
        << run.err;
    EXPECT_EQ(run.err.find("[["), std::string::npos) << run.err;
  }
}

TEST(ServeCommandTest, BadArgumentsAreUsageErrors) {
  const QStringList cases[] = {
      {"serve"},
      {"serve", "--link", "COM11"},
      {"serve", "--link", "sim", "--offset", "21"},
      {"serve", "--link", "sim", "--offset", "x"},
      {"serve", "--link", "sim", "--trim", "256"},
      {"serve", "--link", "sim", "--listen", "127.0.0.1:65536"},
      {"serve", "--link", "sim", "--listen", "example.org:4532"},
      {"serve", "--link", "sim", "--listen", "::1:4532"},
      // Brackets hold IPv6 text only: these would listen on every interface.
      {"serve", "--link", "sim", "--listen", "[0]:0"},
      {"serve", "--link", "sim", "--listen", "[0.0]:0"},
      {"serve", "--link", "sim", "--listen", "[127.0.0.1]:0"},
      {"serve", "--link", "sim", "--listen", "[localhost]:0"},
      {"serve", "--link", "sim", "extra"},
      {"serve", "--link", "sim", "--frequency", "x"},
      {"serve", "--link", "sim", "--frequency", "19499"},
      {"serve", "--link", "sim", "--frequency", "30000501"},
      {"serve", "--link", "sim", "--frequency", "1e400"},
      {"serve", "--link", "sim", "--offset", "-20", "--frequency", "30000000"},
  };
  for (const QStringList& arguments : cases) {
    SCOPED_TRACE(arguments.join(' ').toStdString());
    const Varnel2ctlRun run = RunVarnel2ctl(arguments);
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err.rfind("varnel2ctl serve: ", 0), 0u) << run.err;
  }
}

// CQRLOG polls with one line "fmv", others with "fm": a line of short commands, read as
// rigctld reads it (answers recorded from Hamlib 4.5's "rigctld -m 1", whose dummy rig gives
// other values: "145000000\nFM\n15000\nVFOA\n" for "fmv").
TEST(ServeCommandTest, ALineOfShortCommandsIsAnsweredCommandByCommand) {
  Server server({"--link", "sim", "--frequency", "14074000"});
  ASSERT_NE(server.port(), 0);
  auto client = Connect(server.port());
  EXPECT_EQ(Exchange(*client, "fmv\n", 4), "14074074\nUSB\n0\nVFOA\n");
  EXPECT_EQ(Exchange(*client, "fm\n", 3), "14074074\nUSB\n0\n");
  EXPECT_EQ(Exchange(*client, "F 7074000 f\n", 2), "RPRT 0\n7074074\n");
  EXPECT_EQ(Exchange(*client, "f f f\n", 3), "7074074\n7074074\n7074074\n");
  ASSERT_EQ(server.Stop(SIGTERM), 0);
}

// `echo 'F 7100000' | nc -N 127.0.0.1 4532`: the client ends its sending after its command and
// still reads the answer.
TEST(ServeCommandTest, AClientThatHalfClosesGetsItsAnswer) {
  Server server({"--link", "sim"});
  ASSERT_NE(server.port(), 0);
  auto client = Connect(server.port());
  client->write("F 7100000\nf");
  ASSERT_TRUE(client->waitForBytesWritten(kWaitMs));
  ASSERT_EQ(::shutdown(static_cast<int>(client->socketDescriptor()), SHUT_WR), 0);
  EXPECT_EQ(ReadLines(*client, 2), "RPRT 0\n7100000\n");
  EXPECT_TRUE(HangsUp(*client));
  ASSERT_EQ(server.Stop(SIGTERM), 0);
  EXPECT_EQ(Reports(server.out()).back().back(), "frequency: 7100.000 kHz");
}

// gpredict sends F once a second while it tracks: the same registers again send no frame, and
// f stays true; another frequency sends again.
TEST(ServeCommandTest, RepeatedIdenticalTuningsSendOneFrame) {
  Server server({"--link", "sim"});
  ASSERT_NE(server.port(), 0);
  auto client = Connect(server.port());
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(Exchange(*client, "F 14074000\n"), "RPRT 0\n");
    EXPECT_EQ(Exchange(*client, "f\n"), "14074074\n");
  }
  // 14074001 Hz gives the same registers as 14074000; 7074000 others, and back again.
  for (const char* line : {"F 14074001\n", "F 7074000\n", "F 14074000\n", "F 14074000\n"}) {
    EXPECT_EQ(Exchange(*client, line), "RPRT 0\n") << line;
  }
  ASSERT_EQ(server.Stop(SIGTERM), 0);
  std::vector<std::string> frequencies;
  for (const std::vector<std::string>& report : Reports(server.out())) {
    frequencies.push_back(report.back());
  }
  EXPECT_EQ(frequencies,
            (std::vector<std::string>{"frequency: 6060.000 kHz", "frequency: 14074.074 kHz",
                                      "frequency: 7074.074 kHz", "frequency: 14074.074 kHz"}));
}

// Closing its terminal (SIGHUP), like Ctrl+C and SIGTERM, lets the frame on the bus finish and
// then stops the server.
TEST(ServeCommandTest, StopSignalsLetTheFrameFinish) {
  for (const int signal_number : {SIGHUP, SIGINT, SIGTERM}) {
    SCOPED_TRACE(signal_number);
    // The serial virtual module: each frame takes its real line timing, about 14 ms.
    Server server({"--link", "sim-serial"});
    ASSERT_NE(server.port(), 0);
    auto client = Connect(server.port());
    std::string line;
    // Far enough apart that each gives other registers and sends a frame.
    for (int i = 0; i < 60; ++i) line += "F " + std::to_string(7000000 + 100000 * i) + " ";
    client->write(QByteArray::fromStdString(line + "\n"));
    ASSERT_TRUE(client->waitForBytesWritten(kWaitMs));
    ReadLines(*client, 3);
    ASSERT_EQ(server.Stop(signal_number), 0);
    EXPECT_EQ(OutputLines(server.err()).back(), "varnel2ctl serve: stopped");
    // Every frame that began reached the module whole: each report is the three register
    // writes and the frequency, with no decode error.
    const std::vector<std::vector<std::string>> reports = Reports(server.out());
    EXPECT_GE(reports.size(), 4u) << server.out();
    EXPECT_LT(reports.size(), 61u) << "it did not stop before the end";
    for (const std::vector<std::string>& report : reports) EXPECT_EQ(report.size(), 4u);
    EXPECT_EQ(server.err().find("error"), std::string::npos) << server.err();
  }
}

// Started with its standard output closed, the server says so, with the cause, and stops
// before it programs anything.
TEST(ServeCommandTest, AClosedStandardOutputIsNamed) {
  QProcess shell;
  OwnStateEnvironment state;
  shell.setProcessEnvironment(state.get());
  shell.start(QStringLiteral("/bin/sh"),
              {QStringLiteral("-c"), QStringLiteral("exec \"$0\" serve --link sim --listen 0 >&-"),
               QStringLiteral(VARNEL2CTL_PATH)});
  ASSERT_TRUE(shell.waitForFinished(kWaitMs));
  EXPECT_EQ(shell.exitCode(), 1);
  EXPECT_EQ(shell.readAllStandardError().toStdString(),
            "varnel2ctl serve: cannot write standard output: Bad file descriptor\n");
}

// The module cannot be read back, so the server gives it a known frequency as it starts: the
// one given, else the last one programmed on the link (kept by set and by serve), else the
// window's 6060 kHz; stderr says which.
TEST(ServeStartTest, TheFrequencyGivenTheLinksLastOrTheWindows) {
  OwnStateEnvironment state;
  {
    Server server({"--link", "sim", "--frequency", "7.074e6"}, &state.get());
    ASSERT_NE(server.port(), 0);
    EXPECT_EQ(Exchange(*Connect(server.port()), "f\n"), "7074074\n");
    ASSERT_EQ(server.Stop(SIGTERM), 0);
    EXPECT_EQ(Reports(server.out()).front().back(), "frequency: 7074.074 kHz");
    EXPECT_EQ(OutputLines(server.err()).front(),
              "varnel2ctl serve: tuned to 7074074 Hz, the frequency given with --frequency");
  }
  // set keeps its setting for the link, in any case the link is written.
  const Varnel2ctlRun set = RunVarnel2ctl({"set", "8063", "--link", "SIM"}, {}, state.get());
  ASSERT_EQ(set.exit_code, 0) << set.err;
  EXPECT_EQ(set.err, "");
  {
    Server server({"--link", "sim"}, &state.get());
    ASSERT_NE(server.port(), 0);
    auto client = Connect(server.port());
    EXPECT_EQ(Exchange(*client, "f\n"), "8062500\n");
    EXPECT_EQ(Exchange(*client, "F 14074000\n"), "RPRT 0\n");
    ASSERT_EQ(server.Stop(SIGTERM), 0);
    EXPECT_EQ(Reports(server.out()).front().back(), "frequency: 8062.500 kHz");
    EXPECT_EQ(OutputLines(server.err()).front(),
              "varnel2ctl serve: tuned to 8062500 Hz, the last frequency programmed on link sim");
  }
  // The server kept its own last tuning; with an offset the module gets the same frequency.
  {
    Server server({"--link", "sim", "--offset", "-7"}, &state.get());
    ASSERT_NE(server.port(), 0);
    EXPECT_EQ(Exchange(*Connect(server.port()), "f\n"), "14067074\n");
    ASSERT_EQ(server.Stop(SIGTERM), 0);
    EXPECT_EQ(Reports(server.out()).front().back(), "frequency: 14074.074 kHz");
  }
  // Another link has a frequency of its own: none yet.
  {
    Server server({"--link", "sim-serial"}, &state.get());
    ASSERT_NE(server.port(), 0);
    EXPECT_EQ(Exchange(*Connect(server.port()), "f\n"), "6060000\n");
    ASSERT_EQ(server.Stop(SIGTERM), 0);
    EXPECT_EQ(OutputLines(server.err()).front(),
              "varnel2ctl serve: tuned to 6060000 Hz, the window's start-up frequency (no "
              "frequency was kept for link sim-serial)");
  }
}

TEST(ServeStartTest, ADamagedKeptFrequencyIsIgnoredWithAWord) {
  OwnStateEnvironment state;
  const QString folder = state.StateHome() + "/varnel2/last-frequency";
  ASSERT_TRUE(QDir().mkpath(folder));
  QFile file(folder + "/sim");
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("setting_khz=99999\naim_hz=1\n");
  file.close();
  Server server({"--link", "sim"}, &state.get());
  ASSERT_NE(server.port(), 0);
  EXPECT_EQ(Exchange(*Connect(server.port()), "f\n"), "6060000\n");
  ASSERT_EQ(server.Stop(SIGTERM), 0);
  const std::vector<std::string> err = OutputLines(server.err());
  ASSERT_EQ(err.size(), 3u) << server.err();
  EXPECT_EQ(err[0], "varnel2ctl serve: the last frequency kept in \"" +
                        (folder + "/sim").toStdString() +
                        "\" is ignored: setting_khz 99999 is outside 20..30000");
  EXPECT_EQ(err[1].rfind("varnel2ctl serve: tuned to 6060000 Hz, the window's", 0), 0u);
  // The damaged file was replaced by the server's own start: its frequency and the registers
  // of 6060 kHz with the trim.
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_TRUE(
      file.readAll().endsWith("setting_khz=6060\naim_hz=6060000\nregisters=C9 2B 17 0A 7F\n"));
}

// Another program that programs the module on the link while the server runs (set, the
// window) keeps its frequency where the server kept its own: the server's next F sends its
// frame again, although its registers are those the server last sent.
TEST(ServeStartTest, AChangeByAnotherProgramMakesTheNextTuningSendAgain) {
  OwnStateEnvironment state;
  Server server({"--link", "sim", "--frequency", "7074000"}, &state.get());
  ASSERT_NE(server.port(), 0);
  auto client = Connect(server.port());
  EXPECT_EQ(Exchange(*client, "F 7074000\n"), "RPRT 0\n");
  const Varnel2ctlRun set = RunVarnel2ctl({"set", "8063", "--link", "sim"}, {}, state.get());
  ASSERT_EQ(set.exit_code, 0) << set.err;
  EXPECT_EQ(Exchange(*client, "F 7074000\n"), "RPRT 0\n");
  EXPECT_EQ(Exchange(*client, "F 7074000\n"), "RPRT 0\n");
  ASSERT_EQ(server.Stop(SIGTERM), 0);
  // The start, then one frame after set's change; none before it nor after it.
  EXPECT_EQ(Reports(server.out()).size(), 2u) << server.out();
  // The server's tuning is the link's last frequency again.
  QFile file(state.StateHome() + "/varnel2/last-frequency/sim");
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QByteArray kept = file.readAll();
  EXPECT_TRUE(kept.contains("setting_khz=7074\naim_hz=7074000\nregisters=")) << kept.toStdString();
  EXPECT_FALSE(kept.contains("unknown")) << kept.toStdString();
}

// Whatever another program of ours sent on the link since (a trim of its own, an upload, a
// tuning) is what the module holds: the server's next F sends its frame although its
// registers are those the server last sent, and f answers what the module now gives: the
// other program's frequency, or after an upload the last frequency programmed.
TEST(ServeStartTest, AnotherProgramsTrimUploadOrTuningIsWhatTheModuleHolds) {
  const QTemporaryDir files;
  ASSERT_TRUE(files.isValid());
  const QString image = files.filePath(QStringLiteral("image.bin"));
  {
    QFile file(image);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(256, '\x42'));
  }
  struct Case {
    const char* what;
    QStringList command;
    std::string f_after;
  };
  const Case cases[] = {
      {"the same setting with another trim",
       {"set", "7074", "--trim", "50", "--link", "sim"},
       "7074074\n"},
      {"the same setting with the same trim", {"set", "7074", "--link", "sim"}, "7074074\n"},
      {"an upload into the RAM", {"upload", "ram", image, "--quiet", "--link", "sim"}, "7074074\n"},
      {"an upload into the EEPROM",
       {"upload", "eeprom", image, "--quiet", "--link", "sim"},
       "7074074\n"},
      {"another setting", {"set", "8063", "--link", "sim"}, "8062500\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    OwnStateEnvironment state;
    Server server({"--link", "sim", "--frequency", "7074000"}, &state.get());
    ASSERT_NE(server.port(), 0);
    auto client = Connect(server.port());
    // The start sent it: the same F sends nothing.
    EXPECT_EQ(Exchange(*client, "F 7074000\n"), "RPRT 0\n");
    const Varnel2ctlRun other = RunVarnel2ctl(c.command, {}, state.get());
    ASSERT_EQ(other.exit_code, 0) << other.err;
    EXPECT_EQ(Exchange(*client, "f\n"), c.f_after);
    const bool same_registers = std::string(c.what) == "the same setting with the same trim";
    EXPECT_EQ(Exchange(*client, "F 7074000\n"), "RPRT 0\n");
    EXPECT_EQ(Exchange(*client, "F 7074000\n"), "RPRT 0\n");
    EXPECT_EQ(Exchange(*client, "f\n"), "7074074\n");
    ASSERT_EQ(server.Stop(SIGTERM), 0);
    // The start, then one frame after the other program's, unless that program left exactly
    // the registers the server would send.
    EXPECT_EQ(Reports(server.out()).size(), same_registers ? 1u : 2u) << server.out();
  }
}

// Without a home (cron, a systemd unit, env -i) there is nowhere to keep a frequency: set and
// serve say nothing about it. A state folder that cannot be written is reported.
TEST(ServeStartTest, NoHomeKeepsNothingQuietlyAndAnUnwritableFolderIsSaid) {
  QProcessEnvironment no_home;
  no_home.insert(QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin"));
  const Varnel2ctlRun set = RunVarnel2ctl({"set", "6063", "--link", "sim"}, {}, no_home);
  EXPECT_EQ(set.exit_code, 0);
  EXPECT_EQ(set.err, "");
  {
    Server server({"--link", "sim"}, &no_home);
    ASSERT_NE(server.port(), 0);
    EXPECT_EQ(Exchange(*Connect(server.port()), "F 7074000\n"), "RPRT 0\n");
    ASSERT_EQ(server.Stop(SIGTERM), 0);
    EXPECT_EQ(server.err().find("not kept"), std::string::npos) << server.err();
  }

  OwnStateEnvironment state;
  // A plain file where the folder should be: nothing can be written below it.
  QFile blocker(state.StateHome() + "/varnel2");
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  const Varnel2ctlRun unwritable = RunVarnel2ctl({"set", "6063", "--link", "sim"}, {}, state.get());
  EXPECT_EQ(unwritable.exit_code, 0);
  EXPECT_EQ(unwritable.err.rfind("varnel2ctl set: the frequency is not kept for the server: ", 0),
            0u)
      << unwritable.err;
}

TEST(ServeCommandTest, PortInUseFails) {
  Server first({"--link", "sim"});
  ASSERT_NE(first.port(), 0);
  const Varnel2ctlRun second = RunVarnel2ctl(
      {"serve", "--link", "sim", "--listen", QStringLiteral("127.0.0.1:%1").arg(first.port())});
  EXPECT_EQ(second.exit_code, 1);
  EXPECT_NE(second.err.find("varnel2ctl serve: cannot listen on 127.0.0.1:"), std::string::npos)
      << second.err;
}

}  // namespace
