// Runs the real `varnel2ctl serve` on a free loopback port and talks to it as radio software
// does: with Hamlib's own client, with several clients at once, and with clients that
// misbehave.

#include <gtest/gtest.h>
#include <signal.h>

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QTcpSocket>
#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "cli/run_varnel2ctl.h"

namespace {

using varnel2::testing::OutputLines;
using varnel2::testing::RunVarnel2ctl;
using varnel2::testing::Varnel2ctlRun;

constexpr int kWaitMs = 30000;

// One server process; stopped with SIGTERM at the latest when it goes out of scope.
class Server {
 public:
  explicit Server(const QStringList& extra = {}) {
    process_.start(QStringLiteral(VARNEL2CTL_PATH),
                   QStringList{"serve", "--listen", "127.0.0.1:0"} + extra);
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
    ::kill(static_cast<pid_t>(process_.processId()), signal_number);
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

struct ToolRun {
  int exit_code = -1;
  std::string out;
  std::string err;
};

ToolRun RunRigctl(const QStringList& arguments) {
  ToolRun run;
  const QString rigctl = QStandardPaths::findExecutable(QStringLiteral("rigctl"));
  if (rigctl.isEmpty()) {
    ADD_FAILURE() << "rigctl not found: install libhamlib-utils (scripts/common.sh does)";
    return run;
  }
  QProcess process;
  process.start(rigctl, arguments);
  if (!process.waitForFinished(kWaitMs) || process.exitStatus() != QProcess::NormalExit) {
    ADD_FAILURE() << "rigctl did not finish";
    return run;
  }
  run.exit_code = process.exitCode();
  run.out = process.readAllStandardOutput().toStdString();
  run.err = process.readAllStandardError().toStdString();
  return run;
}

TEST(ServeCommandTest, HamlibClientTunesTheVirtualModule) {
  Server server({"--link", "sim"});
  ASSERT_NE(server.port(), 0);
  const QString address = QStringLiteral("127.0.0.1:%1").arg(server.port());

  const ToolRun set = RunRigctl({"-m", "2", "-r", address, "F", "6075000"});
  EXPECT_EQ(set.exit_code, 0);
  EXPECT_EQ(set.out, "");
  EXPECT_EQ(set.err, "");
  const ToolRun get = RunRigctl({"-m", "2", "-r", address, "f"});
  EXPECT_EQ(get.exit_code, 0);
  EXPECT_EQ(get.out, "6075000\n");
  EXPECT_EQ(get.err, "");
  // Out of range: Hamlib's client reports the error, nothing reaches the module.
  const ToolRun low = RunRigctl({"-m", "2", "-r", address, "F", "19000"});
  EXPECT_NE(low.out + low.err, "");
  EXPECT_NE((low.out + low.err).find("Argument out of domain"), std::string::npos)
      << low.out << low.err;

  ASSERT_EQ(server.Stop(SIGTERM), 0);
  EXPECT_EQ(server.out(),
            "D2 40 CD 68 9C: registers 40..42 := CD 68 9C\n"
            "D2 0C 0A: register 0C := 0A\n"
            "D2 13 7F: register 13 := 7F\n"
            "frequency: 6075.000 kHz\n");
  EXPECT_EQ(server.err(), "varnel2ctl serve: stopped\n");
}

TEST(ServeCommandTest, SerialVirtualModuleAndOffset) {
  Server server({"--link", "sim-serial", "--offset", "12", "--trim", "0"});
  ASSERT_NE(server.port(), 0);
  auto client = Connect(server.port());
  EXPECT_EQ(Exchange(*client, "F 6087000\n"), "RPRT 0\n");
  EXPECT_EQ(Exchange(*client, "f\n"), "6087000\n");
  EXPECT_EQ(Exchange(*client, "+F 801000\n", 2), "set_freq: 801000\nRPRT 0\n");
  EXPECT_EQ(Exchange(*client, ";f\n"), "get_freq:;Frequency: 801000;RPRT 0\n");
  ASSERT_EQ(server.Stop(SIGINT), 0);
  EXPECT_EQ(server.out(),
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
  std::multiset<std::string> expected_reports;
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
  EXPECT_EQ(server.err(), "varnel2ctl serve: stopped\n");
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
  EXPECT_EQ(Exchange(*steady, "ZZ\n"), "RPRT -4\n");
  EXPECT_EQ(Exchange(*silent, "f\n"), "6075000\n");
  EXPECT_EQ(Exchange(*steady, "q\n"), "RPRT 0\n");
  EXPECT_TRUE(HangsUp(*steady));

  ASSERT_EQ(server.Stop(SIGTERM), 0);
  EXPECT_EQ(std::count(server.err().begin(), server.err().end(), '\n'), 7) << server.err();
  EXPECT_NE(server.err().find("line longer than 1024 bytes; disconnected"), std::string::npos);
  EXPECT_NE(server.err().find("bytes that are no command text; disconnected"), std::string::npos);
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
  EXPECT_EQ(Reports(server.out()).size(), 2u);
  EXPECT_EQ(server.err(), "varnel2ctl serve: stopped\n");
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
  // The queue runs in order: had a tuning run, this would answer 7000000.
  auto watcher = Connect(server.port());
  EXPECT_EQ(Exchange(*watcher, "f\n"), "0\n");
  ASSERT_EQ(server.Stop(SIGTERM), 0);
  EXPECT_EQ(server.out(), "");
}

TEST(ServeCommandTest, SixteenClientsAndNoMore) {
  Server server({"--link", "sim"});
  ASSERT_NE(server.port(), 0);
  std::vector<std::unique_ptr<QTcpSocket>> clients;
  for (int i = 0; i < 16; ++i) {
    clients.push_back(Connect(server.port()));
    EXPECT_EQ(Exchange(*clients.back(), "v\n"), "VFOA\n") << "client " << i;
  }
  auto refused = Connect(server.port());
  EXPECT_EQ(ReadLines(*refused, 1), "RPRT -9\n");
  EXPECT_TRUE(HangsUp(*refused));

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
  EXPECT_NE(server.err().find(" refused: 16 clients are connected"), std::string::npos);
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
      {"serve", "--link", "sim", "extra"},
  };
  for (const QStringList& arguments : cases) {
    SCOPED_TRACE(arguments.join(' ').toStdString());
    const Varnel2ctlRun run = RunVarnel2ctl(arguments);
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err.rfind("varnel2ctl serve: ", 0), 0u) << run.err;
  }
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
