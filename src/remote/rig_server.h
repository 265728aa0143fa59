#pragma once

// The protocol over TCP: a QTcpServer whose clients send command lines. Every line goes into
// one queue in the order it arrives and the queue runs one command at a time from the event
// loop, so that a slow programming (its 10 ms pause) delays the others but never interleaves
// with them. A client is read only while it has few commands waiting and few answers unsent,
// so a client that floods or never reads holds a bounded amount of memory; a silent one
// holds only its socket.

#include <QHostAddress>
#include <QTcpServer>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <iosfwd>
#include <map>
#include <string>

#include "remote/rigctl_protocol.h"

class QTcpSocket;

namespace varnel2::remote {

class RigServer {
 public:
  static constexpr size_t kMaxClients = 16;
  static constexpr int kMaxPendingLines = 8;
  static constexpr qint64 kMaxUnsentBytes = 64 * 1024;
  // With every place taken, a client silent this long gives its place to a new one.
  static constexpr std::chrono::milliseconds kIdleBeforeReplaced = std::chrono::seconds(60);

  // after_command runs after every command that the rig executed; log takes one line per
  // client that was refused or cut off, prefixed with log_prefix. When all kMaxClients places
  // are taken, a new client takes the place of the one that has sent nothing for the longest
  // time, if that is at least idle_before_replaced; otherwise it is refused.
  RigServer(RigControl& rig, std::function<void()> after_command, std::ostream& log,
            std::string log_prefix,
            std::chrono::milliseconds idle_before_replaced = kIdleBeforeReplaced);
  ~RigServer();
  RigServer(const RigServer&) = delete;
  RigServer& operator=(const RigServer&) = delete;

  // False, with *error set, when the address cannot be listened on.
  bool Listen(const QHostAddress& address, quint16 port, std::string* error);
  QHostAddress address() const { return server_.serverAddress(); }
  quint16 port() const { return server_.serverPort(); }
  size_t client_count() const { return clients_.size(); }

  // Stops listening and drops every client.
  void Close();

 private:
  struct Client {
    QTcpSocket* socket = nullptr;
    int pending = 0;       // lines in the queue
    bool faulted = false;  // sent what is no command line: nothing more is read
    bool closing = false;  // answered its fault or quit: nothing more is run
    bool gone = false;     // hung up; its last lines still run, unanswered
    std::string peer;
    // When it last sent anything (or connected).
    std::chrono::steady_clock::time_point heard;
    ClientState protocol;  // what this connection chose (the VFO option)
  };
  struct Entry {
    uint64_t client = 0;
    std::string line;
    const char* fault = nullptr;  // set: not a command line; answer an error and hang up
  };

  void Accept();
  // Frees the place of the client silent longest, if it has been silent long enough.
  bool ReplaceIdleClient(const std::string& newcomer);
  void Read(uint64_t id);
  void Schedule();
  void RunNext();
  void Run(const Entry& entry, Client& client);
  void Drop(uint64_t id);
  void ReleaseIfDone(uint64_t id);

  RigControl& rig_;
  std::function<void()> after_command_;
  std::ostream& log_;
  std::string log_prefix_;
  std::chrono::milliseconds idle_before_replaced_;
  QTcpServer server_;
  std::map<uint64_t, Client> clients_;
  uint64_t next_id_ = 1;
  std::deque<Entry> queue_;
  bool scheduled_ = false;
};

// "ADDR:PORT" with a numeric IPv4 address, "[IPv6]:PORT", or "localhost:PORT"; port 0 lets the
// system choose. False, with *error set, for anything else.
bool ParseListenAddress(const std::string& text, QHostAddress* address, quint16* port,
                        std::string* error);

}  // namespace varnel2::remote
