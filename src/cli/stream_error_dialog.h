#pragma once

#include <cstddef>
#include <ostream>
#include <string>

#include "link/seams.h"
#include "link/stderr_error_dialog.h"

namespace varnel2::cli {

// The adapter's messages on a stream (stderr), each on its own line, at once, with the
// library's own text for the failure as an indented cause line under it; remembers whether
// any was shown, which makes the command fail.
class StreamErrorDialog : public StderrErrorDialog {
 public:
  explicit StreamErrorDialog(std::ostream& out, const FtdiLibrary* library = nullptr)
      : StderrErrorDialog(out), out_(out), library_(library) {}
  void ShowError(const std::string& message) override;
  bool shown() const { return count_ > 0; }
  // How many messages were shown.
  size_t count() const { return count_; }

 private:
  std::ostream& out_;
  const FtdiLibrary* library_;
  size_t count_ = 0;
};

}  // namespace varnel2::cli
