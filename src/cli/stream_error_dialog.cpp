#include "cli/stream_error_dialog.h"

namespace varnel2::cli {

void StreamErrorDialog::ShowError(const std::string& message) {
  StderrErrorDialog::ShowError(message);
  if (library_ != nullptr) {
    if (const std::string cause = library_->ErrorText(); !cause.empty()) {
      out_ << "  libftdi1: " << cause << '\n' << std::flush;
    }
  }
  ++count_;
}

}  // namespace varnel2::cli
