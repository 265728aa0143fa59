#pragma once

// The virtual module's own window, beside the main one (varnel2 --link sim): what the module
// received, as `varnel2ctl decode` prints it, one report after every step of the window.

#include <QWidget>

#include "sim/live_module.h"

class QPlainTextEdit;

namespace varnel2 {

class ModuleWindow : public QWidget {
 public:
  // The oldest lines go once there are more; a report takes four lines for a programming.
  static constexpr int kKeptLines = 2000;

  // Shows the module's reports from now on, each when the event loop next runs, so that one
  // step of the window (a handler) makes one report.
  explicit ModuleWindow(sim::LiveModule& module, QWidget* parent = nullptr);
  ~ModuleWindow() override;

  // Appends what the module received since the last report, if anything.
  void ShowReport();
  // Beside `main_window`, on its right, at its height.
  void PlaceBeside(const QWidget& main_window);

  QPlainTextEdit* Received = nullptr;

 private:
  sim::LiveModule& module_;
};

}  // namespace varnel2
