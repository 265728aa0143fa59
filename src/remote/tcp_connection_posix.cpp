/*
 * Runs one accepted connection on non-blocking POSIX sockets. Receive and Send turn the outcome of
 * each system call into a Status, so callers need not look at errno. The two directions end
 * separately: after kEnd from Receive, answers can still go out until EndSending. The object owns
 * the descriptor from construction until its destructor closes it.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "remote/tcp_connection.h"

namespace varnel2::remote {
namespace {

// An error that is not listed here does not make Check report a lost peer.
bool PeerVanished(int error) {
  return error == ECONNRESET || error == EPIPE || error == ENOTCONN || error == ETIMEDOUT ||
         error == EHOSTUNREACH || error == ENETUNREACH;
}

int Fd(qintptr descriptor) { return static_cast<int>(descriptor); }

}  // namespace

TcpConnection::TcpConnection(qintptr descriptor) : descriptor_(descriptor) {
  const int flags = ::fcntl(Fd(descriptor_), F_GETFL);
  // F_SETFL replaces the whole set of status flags, so O_NONBLOCK is added to those just read.
  if (flags != -1) ::fcntl(Fd(descriptor_), F_SETFL, flags | O_NONBLOCK);
  ::fcntl(Fd(descriptor_), F_SETFD, FD_CLOEXEC);
}

TcpConnection::~TcpConnection() { ::close(Fd(descriptor_)); }

TcpConnection::Status TcpConnection::Receive(std::string* into, size_t limit) {
  // A recv of zero bytes can return 0, which below would pass for the peer's end-of-file.
  if (limit == 0) return Status::kWouldBlock;
  const size_t old_size = into->size();
  into->resize(old_size + limit);
  ssize_t received;
  do {
    received = ::recv(Fd(descriptor_), into->data() + old_size, limit, 0);
  } while (received < 0 && errno == EINTR);
  // Cuts off the unused room: with 10 bytes held, a limit of 4096 and 300 received, the string
  // shrinks from 4106 to 310. After an error or end-of-file it is back at its old size.
  into->resize(old_size + static_cast<size_t>(received > 0 ? received : 0));
  if (received > 0) return Status::kDone;
  if (received == 0) return Status::kEnd;
  if (errno == EAGAIN || errno == EWOULDBLOCK) return Status::kWouldBlock;
  return Status::kGone;
}

TcpConnection::Status TcpConnection::Send(std::string_view data, size_t* sent) {
  *sent = 0;
  if (data.empty()) return Status::kDone;
  ssize_t written;
  do {
    // No SIGPIPE for a peer that is gone: the error says it.
    written = ::send(Fd(descriptor_), data.data(), data.size(), MSG_NOSIGNAL);
  } while (written < 0 && errno == EINTR);
  if (written >= 0) {
    *sent = static_cast<size_t>(written);
    return Status::kDone;
  }
  if (errno == EAGAIN || errno == EWOULDBLOCK) return Status::kWouldBlock;
  return Status::kGone;
}

TcpConnection::Status TcpConnection::Check() {
  int error = 0;
  socklen_t length = sizeof error;
  // Reading SO_ERROR also clears it, so a pending error is reported only once.
  if (::getsockopt(Fd(descriptor_), SOL_SOCKET, SO_ERROR, &error, &length) != 0) {
    return Status::kGone;
  }
  return PeerVanished(error) ? Status::kGone : Status::kDone;
}

void TcpConnection::EndSending() { ::shutdown(Fd(descriptor_), SHUT_WR); }

std::string TcpConnection::Peer() const {
  sockaddr_storage address = {};
  socklen_t length = sizeof address;
  if (::getpeername(Fd(descriptor_), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return "an unknown peer";
  }
  char text[INET6_ADDRSTRLEN] = {};
  if (address.ss_family == AF_INET6) {
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&address);
    ::inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
    std::string peer = "[";
    peer.append(text).append("]:").append(std::to_string(ntohs(v6->sin6_port)));
    return peer;
  }
  const auto* v4 = reinterpret_cast<const sockaddr_in*>(&address);
  ::inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
  return std::string(text) + ":" + std::to_string(ntohs(v4->sin_port));
}

}  // namespace varnel2::remote
