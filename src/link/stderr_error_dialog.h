#pragma once

#include <iostream>
#include <ostream>

#include "link/seams.h"

namespace varnel2 {

// The error message for a program without a window (varnel2ctl): one line on the error
// stream, written at once, with nothing to wait for.
class StderrErrorDialog : public ErrorDialog {
 public:
  explicit StderrErrorDialog(std::ostream& out = std::cerr) : out_(out) {}
  void ShowError(const std::string& message) override;

 private:
  std::ostream& out_;
};

}  // namespace varnel2
