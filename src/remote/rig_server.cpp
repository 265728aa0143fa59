#include "remote/rig_server.h"

#include <QByteArray>
#include <QMetaObject>
#include <QTcpSocket>
#include <charconv>
#include <ostream>
#include <utility>

namespace varnel2::remote {
namespace {

// Bytes that no command line holds: control characters other than tab and CR, DEL and every
// byte above 0x7F that is not the one-byte code of a command.
bool HasGarbage(const QByteArray& bytes) {
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (((byte < 0x20 && c != '\t' && c != '\r') || byte >= 0x7F) && !IsCommandByte(byte)) {
      return true;
    }
  }
  return false;
}

}  // namespace

RigServer::RigServer(RigControl& rig, std::function<void()> after_command, std::ostream& log,
                     std::string log_prefix, std::chrono::milliseconds idle_before_replaced)
    : rig_(rig),
      after_command_(std::move(after_command)),
      log_(log),
      log_prefix_(std::move(log_prefix)),
      idle_before_replaced_(idle_before_replaced) {
  QObject::connect(&server_, &QTcpServer::newConnection, &server_, [this] { Accept(); });
}

RigServer::~RigServer() { Close(); }

bool RigServer::Listen(const QHostAddress& address, quint16 port, std::string* error) {
  if (server_.listen(address, port)) return true;
  *error = server_.errorString().toStdString();
  return false;
}

void RigServer::Close() {
  server_.close();
  std::map<uint64_t, Client> clients;
  clients.swap(clients_);
  for (auto& [id, client] : clients) {
    QObject::disconnect(client.socket, nullptr, &server_, nullptr);
    client.socket->abort();
    client.socket->deleteLater();
  }
  queue_.clear();
}

void RigServer::Accept() {
  while (QTcpSocket* socket = server_.nextPendingConnection()) {
    const std::string peer =
        socket->peerAddress().toString().toStdString() + ":" + std::to_string(socket->peerPort());
    if (clients_.size() >= kMaxClients && !ReplaceIdleClient(peer)) {
      log_ << log_prefix_ << peer << " refused: " << kMaxClients << " clients are connected\n"
           << std::flush;
      QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
      socket->write(QByteArray::fromStdString(StatusLine(kRigRejected)));
      socket->disconnectFromHost();
      continue;
    }
    const uint64_t id = next_id_++;
    // Large enough to hold one line of the longest length and notice a longer one.
    socket->setReadBufferSize(16 * 1024);
    clients_[id] =
        Client{socket, 0, false, false, false, peer, std::chrono::steady_clock::now(), {}};
    QObject::connect(socket, &QTcpSocket::readyRead, &server_, [this, id] {
      if (const auto it = clients_.find(id); it != clients_.end()) {
        it->second.heard = std::chrono::steady_clock::now();
      }
      Read(id);
    });
    QObject::connect(socket, &QTcpSocket::bytesWritten, &server_, [this, id] { Read(id); });
    QObject::connect(socket, &QTcpSocket::disconnected, &server_, [this, id] { Drop(id); });
    Read(id);
  }
}

bool RigServer::ReplaceIdleClient(const std::string& newcomer) {
  using Clock = std::chrono::steady_clock;
  auto quietest = clients_.end();
  for (auto it = clients_.begin(); it != clients_.end(); ++it) {
    // One with lines waiting is being served, whenever it sent them.
    if (it->second.pending > 0) continue;
    if (quietest == clients_.end() || it->second.heard < quietest->second.heard) quietest = it;
  }
  if (quietest == clients_.end()) return false;
  const auto silent =
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - quietest->second.heard);
  if (silent < idle_before_replaced_) return false;
  log_ << log_prefix_ << quietest->second.peer << " silent for " << silent.count() / 1000
       << " s; disconnected to make room for " << newcomer << "\n"
       << std::flush;
  // Out at once, with any lines it still had waiting: the place is needed now.
  QTcpSocket* socket = quietest->second.socket;
  clients_.erase(quietest);
  QObject::disconnect(socket, nullptr, &server_, nullptr);
  socket->abort();
  socket->deleteLater();
  return true;
}

void RigServer::Read(uint64_t id) {
  const auto it = clients_.find(id);
  if (it == clients_.end()) return;
  Client& client = it->second;
  QTcpSocket* socket = client.socket;
  // A client that hung up has all its remaining lines taken at once: nothing more comes.
  while (!client.faulted && !client.closing &&
         (client.gone ||
          (client.pending < kMaxPendingLines && socket->bytesToWrite() < kMaxUnsentBytes))) {
    const char* fault = nullptr;
    if (socket->canReadLine()) {
      // The longest line allowed, a CR and the LF (readLine keeps one byte for a terminator).
      QByteArray line = socket->readLine(static_cast<qint64>(kMaxLineLength) + 3);
      if (!line.endsWith('\n')) {
        fault = "line longer than 1024 bytes";
      } else {
        line.chop(1);
        if (line.endsWith('\r')) line.chop(1);
        if (static_cast<size_t>(line.size()) > kMaxLineLength) {
          fault = "line longer than 1024 bytes";
        } else {
          queue_.push_back(Entry{id, line.toStdString(), nullptr});
          ++client.pending;
          continue;
        }
      }
    } else {
      // An unfinished line: cut off a client at once when it cannot become a command line.
      const QByteArray partial = socket->peek(static_cast<qint64>(kMaxLineLength) + 2);
      if (HasGarbage(partial)) {
        fault = "bytes that are no command text";
      } else if (static_cast<size_t>(partial.size()) > kMaxLineLength + 1) {
        fault = "line longer than 1024 bytes";
      }
    }
    if (fault != nullptr) {
      // Its earlier lines still run; the error comes in turn after them.
      client.faulted = true;
      queue_.push_back(Entry{id, {}, fault});
      ++client.pending;
    }
    break;
  }
  Schedule();
}

void RigServer::Schedule() {
  if (scheduled_ || queue_.empty()) return;
  scheduled_ = true;
  const auto run_next = [this] { RunNext(); };
  QMetaObject::invokeMethod(&server_, run_next, Qt::QueuedConnection);
}

void RigServer::RunNext() {
  scheduled_ = false;
  bool ran = false;
  while (!queue_.empty() && !ran) {
    const Entry entry = std::move(queue_.front());
    queue_.pop_front();
    const auto it = clients_.find(entry.client);
    if (it == clients_.end()) continue;
    Client& client = it->second;
    --client.pending;
    // The rest of a client that quit or was cut off is dropped.
    if (!client.closing) {
      Run(entry, client);  // may drop the client
      ran = true;          // one command per turn of the event loop
    }
    ReleaseIfDone(entry.client);
  }
  Schedule();
}

void RigServer::Run(const Entry& entry, Client& client) {
  Reply reply;
  if (entry.fault != nullptr) {
    reply = {StatusLine(kRigProtocolError), true};
    log_ << log_prefix_ << client.peer << " sent " << entry.fault << "; disconnected\n"
         << std::flush;
  } else {
    const ParsedLine parsed = ParseLine(entry.line);
    reply = Execute(parsed, rig_, client.protocol);
    if (parsed.kind == ParsedLine::Kind::kGarbage) {
      log_ << log_prefix_ << client.peer << " sent bytes that are no command text; disconnected\n"
           << std::flush;
    }
    if (parsed.kind == ParsedLine::Kind::kCommand && after_command_) after_command_();
  }
  QTcpSocket* socket = client.socket;
  if (!reply.text.empty() && socket->state() == QAbstractSocket::ConnectedState) {
    socket->write(QByteArray::fromStdString(reply.text));
  }
  if (reply.close) {
    client.closing = true;
    // May emit disconnected at once, which can drop the client.
    socket->disconnectFromHost();
  } else {
    Read(entry.client);
  }
}

void RigServer::Drop(uint64_t id) {
  const auto it = clients_.find(id);
  if (it == clients_.end()) return;
  it->second.gone = true;
  Read(id);
  ReleaseIfDone(id);
}

void RigServer::ReleaseIfDone(uint64_t id) {
  const auto it = clients_.find(id);
  if (it == clients_.end() || !it->second.gone || it->second.pending > 0) return;
  it->second.socket->deleteLater();
  clients_.erase(it);
}

bool ParseListenAddress(const std::string& text, QHostAddress* address, quint16* port,
                        std::string* error) {
  const size_t colon = text.rfind(':');
  if (colon == std::string::npos) {
    *error = '"' + text + "\" is not ADDR:PORT";
    return false;
  }
  std::string host = text.substr(0, colon);
  const std::string port_text = text.substr(colon + 1);
  unsigned value = 0;
  const char* end = port_text.data() + port_text.size();
  const auto [ptr, ec] = std::from_chars(port_text.data(), end, value);
  if (port_text.empty() || ec != std::errc() || ptr != end || value > 65535) {
    *error = '"' + port_text + "\" is not a port number (0..65535)";
    return false;
  }
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  } else if (host.find(':') != std::string::npos) {
    *error = "write an IPv6 address in brackets: [" + host + "]:" + port_text;
    return false;
  }
  QHostAddress parsed;
  if (host == "localhost") {
    parsed = QHostAddress(QHostAddress::LocalHost);
  } else if (!parsed.setAddress(QString::fromStdString(host))) {
    *error = '"' + host + "\" is not an IP address";
    return false;
  }
  *address = parsed;
  *port = static_cast<quint16>(value);
  return true;
}

}  // namespace varnel2::remote
