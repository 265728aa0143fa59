// The TCP server in this process, with a short idle time, so that the rule for a full house
// (a new client takes the place of the one silent longest) can be seen without waiting a
// minute. Server and clients share this thread's event loop, which the tests turn by hand.

#include "remote/rig_server.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTcpSocket>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace varnel2::remote {
namespace {

using std::chrono::milliseconds;

QCoreApplication& Application() {
  static int argc = 1;
  static char name[] = "rig_server_test";
  static char* argv[] = {name, nullptr};
  static QCoreApplication application(argc, argv);
  return application;
}

// Turns the event loop until done() or 30 s have passed; returns done().
bool TurnUntil(const std::function<bool()>& done) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!done() && std::chrono::steady_clock::now() < end) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return done();
}

class NoRig : public RigControl {
 public:
  int SetFrequency(const AskedFrequency& frequency) override {
    tunings.push_back(frequency.khz);
    return kRigOk;
  }
  int64_t FrequencyHz() override { return 0; }
  std::vector<int64_t> tunings;
};

class RigServerTest : public ::testing::Test {
 protected:
  void SetUp() override { Application(); }

  // A server whose clients are replaceable after `idle` of silence.
  void Start(milliseconds idle) {
    server_ = std::make_unique<RigServer>(rig_, nullptr, log_, "client ", idle);
    std::string error;
    ASSERT_TRUE(server_->Listen(QHostAddress(QHostAddress::LocalHost), 0, &error)) << error;
  }

  // A client whose connection the system has taken; the server may not have seen it yet.
  std::unique_ptr<QTcpSocket> Connect() {
    auto socket = std::make_unique<QTcpSocket>();
    socket->connectToHost(QStringLiteral("127.0.0.1"), server_->port());
    EXPECT_TRUE(TurnUntil([&] {
      return socket->state() == QAbstractSocket::ConnectedState || socket->bytesAvailable() > 0;
    }));
    return socket;
  }

  // As many clients, each seen by the server.
  std::vector<std::unique_ptr<QTcpSocket>> ConnectAll(size_t count) {
    std::vector<std::unique_ptr<QTcpSocket>> clients;
    for (size_t i = 0; i < count; ++i) clients.push_back(Connect());
    EXPECT_TRUE(TurnUntil([&] { return server_->client_count() == count; }));
    return clients;
  }

  // Sends a line and returns the one-line answer ("" when the server hung up instead).
  std::string Ask(QTcpSocket& socket, const std::string& line) {
    socket.write(QByteArray::fromStdString(line));
    TurnUntil([&] {
      return socket.canReadLine() || socket.state() == QAbstractSocket::UnconnectedState;
    });
    return socket.readLine().toStdString();
  }

  static bool HungUp(QTcpSocket& socket) {
    return TurnUntil([&] { return socket.state() == QAbstractSocket::UnconnectedState; });
  }

  NoRig rig_;
  std::ostringstream log_;
  std::unique_ptr<RigServer> server_;
};

TEST_F(RigServerTest, ANewClientTakesThePlaceOfTheOneSilentLongest) {
  constexpr milliseconds kIdle(100);
  Start(kIdle);
  std::vector<std::unique_ptr<QTcpSocket>> clients = ConnectAll(RigServer::kMaxClients);
  ASSERT_EQ(server_->client_count(), RigServer::kMaxClients);
  std::this_thread::sleep_for(kIdle + milliseconds(50));
  // All but the first speak, in order: the first stays the one silent longest, then the second.
  for (size_t i = 1; i < clients.size(); ++i) EXPECT_EQ(Ask(*clients[i], "v\n"), "VFOA\n") << i;
  std::this_thread::sleep_for(kIdle + milliseconds(50));

  auto newcomer = Connect();
  EXPECT_EQ(Ask(*newcomer, "v\n"), "VFOA\n");
  EXPECT_TRUE(HungUp(*clients[0]));
  EXPECT_EQ(server_->client_count(), RigServer::kMaxClients);
  std::this_thread::sleep_for(kIdle + milliseconds(50));
  auto second = Connect();
  EXPECT_EQ(Ask(*second, "v\n"), "VFOA\n");
  EXPECT_TRUE(HungUp(*clients[1]));
  // The others are still served.
  for (size_t i = 2; i < clients.size(); ++i) {
    EXPECT_EQ(clients[i]->state(), QAbstractSocket::ConnectedState) << i;
  }
  EXPECT_EQ(Ask(*clients[2], "v\n"), "VFOA\n");
  EXPECT_NE(log_.str().find(" silent for 0 s; disconnected to make room for 127.0.0.1:"),
            std::string::npos)
      << log_.str();
}

TEST_F(RigServerTest, AFullHouseOfClientsThatSpokeLatelyRefusesANewOne) {
  Start(std::chrono::hours(1));
  std::vector<std::unique_ptr<QTcpSocket>> clients = ConnectAll(RigServer::kMaxClients);
  ASSERT_EQ(server_->client_count(), RigServer::kMaxClients);
  auto refused = Connect();
  EXPECT_EQ(Ask(*refused, ""), "RPRT -9\n");
  EXPECT_TRUE(HungUp(*refused));
  for (auto& client : clients) EXPECT_EQ(Ask(*client, "v\n"), "VFOA\n");
  EXPECT_NE(log_.str().find(" refused: 16 clients are connected"), std::string::npos) << log_.str();
}

// A client that quits (or is cut off) in the same write as a tuning must not tune after it.
TEST_F(RigServerTest, NothingRunsAfterAQuitOrGarbageInTheSameWrite) {
  Start(RigServer::kIdleBeforeReplaced);
  for (const std::string first : {"q\n", "+q\n", "Q\n", "f\x01\n"}) {
    SCOPED_TRACE(first);
    auto client = Connect();
    client->write(QByteArray::fromStdString(first + "F 7000000\nF 8000000\n"));
    EXPECT_TRUE(HungUp(*client));
    // Later clients' commands run, so the quitter's would have run by now.
    auto watcher = Connect();
    EXPECT_EQ(Ask(*watcher, "v\n"), "VFOA\n");
  }
  EXPECT_EQ(rig_.tunings, std::vector<int64_t>{});
}

}  // namespace
}  // namespace varnel2::remote
