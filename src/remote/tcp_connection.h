#pragma once

// One accepted TCP connection of the server, on the system's own socket calls. Qt's socket
// class closes a connection as soon as the peer's end-of-file arrives, so a client that
// half-closes after its commands (`nc -N`, socat, shutdown()) would never get its answers;
// here receiving and sending end apart. The server watches the descriptor for readiness with
// QSocketNotifier. The calls live in a platform file beside this header.

#include <QtGlobal>
#include <cstddef>
#include <string>
#include <string_view>

namespace varnel2::remote {

class TcpConnection {
 public:
  enum class Status {
    kDone,        // data moved
    kWouldBlock,  // nothing can move now: wait for the descriptor
    kEnd,         // receiving: the peer has sent all it will send (end-of-file)
    kGone,        // the peer is gone (reset, broken pipe): nothing more can be sent
  };

  // Takes over an accepted socket and makes it non-blocking; closes it when destroyed.
  explicit TcpConnection(qintptr descriptor);
  ~TcpConnection();
  TcpConnection(const TcpConnection&) = delete;
  TcpConnection& operator=(const TcpConnection&) = delete;

  qintptr descriptor() const { return descriptor_; }

  // Appends what has arrived, at most `limit` bytes, to *into.
  Status Receive(std::string* into, size_t limit);
  // Sends as much of the start of `data` as the system takes now; *sent says how much.
  Status Send(std::string_view data, size_t* sent);
  // kGone when the peer has reset the connection, which a peer that closed it does on the
  // first answer that reaches it; kDone otherwise.
  Status Check();
  // Sends the end-of-file: the peer reads it after everything sent so far.
  void EndSending();

  // The peer's address and port: "127.0.0.1:50312", "[::1]:50312".
  std::string Peer() const;

 private:
  qintptr descriptor_;
};

}  // namespace varnel2::remote
