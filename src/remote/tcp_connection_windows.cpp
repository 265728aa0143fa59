// The server's connections on Windows sockets (Winsock). Qt has started Winsock before any
// connection is accepted.

#include <winsock2.h>
#include <ws2tcpip.h>

#include <climits>

#include "remote/tcp_connection.h"

namespace varnel2::remote {
namespace {

// Check compares the socket's pending error with these codes; one that is not listed leaves the
// connection counted as alive.
bool PeerVanished(int error) {
  return error == WSAECONNRESET || error == WSAECONNABORTED || error == WSAENOTCONN ||
         error == WSAETIMEDOUT || error == WSAEHOSTUNREACH || error == WSAENETUNREACH ||
         error == WSAENETRESET || error == WSAESHUTDOWN;
}

// qintptr is as wide as a pointer, and so is SOCKET, so the cast loses no bits of the handle.
SOCKET Socket(qintptr descriptor) { return static_cast<SOCKET>(descriptor); }

// Winsock moves at most INT_MAX bytes a call.
int Length(size_t size) { return static_cast<int>(size > INT_MAX ? INT_MAX : size); }

}  // namespace

TcpConnection::TcpConnection(qintptr descriptor) : descriptor_(descriptor) {
  u_long non_blocking = 1;
  ::ioctlsocket(Socket(descriptor_), FIONBIO, &non_blocking);
  // Not inherited by the programs this one starts (none today), as on Linux.
  ::SetHandleInformation(reinterpret_cast<HANDLE>(Socket(descriptor_)), HANDLE_FLAG_INHERIT, 0);
}

// A SOCKET is not a C runtime file descriptor, so closesocket has to release it.
TcpConnection::~TcpConnection() { ::closesocket(Socket(descriptor_)); }

TcpConnection::Status TcpConnection::Receive(std::string* into, size_t limit) {
  // Without this, a zero-length recv could return 0 and be taken for kEnd.
  if (limit == 0) return Status::kWouldBlock;
  const size_t old_size = into->size();
  into->resize(old_size + limit);
  const int received = ::recv(Socket(descriptor_), into->data() + old_size, Length(limit), 0);
  // Fetched before the resize, so that no call in between can replace the thread's last error.
  const int error = received < 0 ? ::WSAGetLastError() : 0;
  into->resize(old_size + static_cast<size_t>(received > 0 ? received : 0));
  if (received > 0) return Status::kDone;
  if (received == 0) return Status::kEnd;
  // An interrupted call is not repeated here; the caller waits for the descriptor as if nothing
  // had arrived.
  if (error == WSAEWOULDBLOCK || error == WSAEINTR) return Status::kWouldBlock;
  return Status::kGone;
}

TcpConnection::Status TcpConnection::Send(std::string_view data, size_t* sent) {
  *sent = 0;
  if (data.empty()) return Status::kDone;
  // A partial send is normal: with 5000 bytes offered and 2000 taken, *sent becomes 2000 and the
  // caller has to offer the other 3000 again.
  const int written = ::send(Socket(descriptor_), data.data(), Length(data.size()), 0);
  if (written >= 0) {
    *sent = static_cast<size_t>(written);
    return Status::kDone;
  }
  const int error = ::WSAGetLastError();
  if (error == WSAEWOULDBLOCK || error == WSAEINTR) return Status::kWouldBlock;
  return Status::kGone;
}

TcpConnection::Status TcpConnection::Check() {
  int error = 0;
  int length = sizeof error;
  // Winsock declares the option buffer as char*, hence the cast. The read also clears the pending
  // error, so a second Check may find none.
  if (::getsockopt(Socket(descriptor_), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error),
                   &length) != 0) {
    return Status::kGone;
  }
  return PeerVanished(error) ? Status::kGone : Status::kDone;
}

// Closes the sending half only; Receive can go on until the peer ends its own side.
void TcpConnection::EndSending() { ::shutdown(Socket(descriptor_), SD_SEND); }

std::string TcpConnection::Peer() const {
  sockaddr_storage address = {};
  int length = sizeof address;
  if (::getpeername(Socket(descriptor_), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return "an unknown peer";
  }
  char text[INET6_ADDRSTRLEN] = {};
  if (address.ss_family == AF_INET6) {
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
    ::inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
    std::string peer = "[";
    peer.append(text).append("]:").append(std::to_string(ntohs(v6->sin6_port)));
    return peer;
  }
  auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
  ::inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
  return std::string(text) + ":" + std::to_string(ntohs(v4->sin_port));
}

}  // namespace varnel2::remote
