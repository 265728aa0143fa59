#include "cli/stream_error_dialog.h"

#include "cli/messages.h"
#include "link/d2xx_unit.h"

namespace varnel2::cli {

void StreamErrorDialog::ShowError(const std::string& message) {
  if (command_.empty()) {
    StderrErrorDialog::ShowError(message);
  } else {
    PrintError(out_, command_, message);
  }
  if (library_ != nullptr) {
    if (const std::string cause = library_->ErrorText(); !cause.empty()) {
      out_ << "  libftdi1: " << cause << '\n' << std::flush;
    }
  }
  if (count_ == 0) first_ = message;
  ++count_;
}

void StreamErrorDialog::PrintHint() {
  if (hinted_ || count_ == 0) return;
  hinted_ = true;
  if (const std::string hint = AdapterHint(first_); !hint.empty()) {
    PrintError(out_, command_, hint);
  }
}

std::string AdapterHint(const std::string& message) {
  if (message == AdapterErrorMessage("FT_Open", 2)) {
    return "no FTDI adapter was found: is it plugged in? \"varnel2ctl ports\" lists the "
           "adapters libftdi1 sees and their serial numbers";
  }
  if (message == AdapterErrorMessage("FT_Open", 3)) {
    return "the adapter is there but cannot be opened: without the udev rule "
           "60-varnel2-ftdi.rules (the package installs it; plug the adapter in again after) and "
           "membership of the group plugdev only root may open it, or another program holds "
           "it; \"varnel2ctl ports\" tells more";
  }
  if (message.find(" - General IO error...") != std::string::npos) {
    return "a USB transfer failed: check the cable and plug the adapter in again";
  }
  return {};
}

}  // namespace varnel2::cli
