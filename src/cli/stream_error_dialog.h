#pragma once

#include <cstddef>
#include <ostream>
#include <string>

#include "link/seams.h"
#include "link/stderr_error_dialog.h"

namespace varnel2::cli {

// The adapter's messages on a stream (stderr), each on its own line, at once, with the
// library's own text for the failure as an indented cause line under it; remembers whether
// any was shown, which makes the command fail. With a command name each message line starts
// "varnel2ctl COMMAND: ", as every other message of the command does.
class StreamErrorDialog : public StderrErrorDialog {
 public:
  explicit StreamErrorDialog(std::ostream& out, const FtdiLibrary* library = nullptr,
                             std::string command = {})
      : StderrErrorDialog(out), out_(out), library_(library), command_(std::move(command)) {}
  void ShowError(const std::string& message) override;
  bool shown() const { return count_ > 0; }
  // How many messages were shown.
  size_t count() const { return count_; }
  // Once, after the messages of the first failed frame: what to do about the first of them
  // (plug the adapter in, the udev rule, ...). Nothing when no message was shown.
  void PrintHint();

 private:
  std::ostream& out_;
  const FtdiLibrary* library_;
  std::string command_;
  size_t count_ = 0;
  std::string first_;
  bool hinted_ = false;
};

// The next step for an adapter message: empty when there is none to give.
std::string AdapterHint(const std::string& message);

}  // namespace varnel2::cli
