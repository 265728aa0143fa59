#include "link/stderr_error_dialog.h"

namespace varnel2 {

void StderrErrorDialog::ShowError(const std::string& message) {
  out_ << message << '\n' << std::flush;
}

}  // namespace varnel2
