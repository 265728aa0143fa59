#pragma once

// What the window's benchmarks share: the toolkit on the offscreen platform unless the caller
// picked one, and the window's services over seams that take every call at once.

#include <QApplication>
#include <cstdlib>
#include <optional>
#include <string>

#include "bench_seams.h"
#include "bus/link_stack.h"
#include "ui/tform1.h"

namespace varnel2::bench {

class NoFileChooser : public ImageFileChooser {
 public:
  std::optional<std::string> ChooseImageFile() override { return std::nullopt; }
};

// The one application of a benchmark program that drives the window, made at the first call.
inline QApplication& OffscreenApplication(const char* program_name) {
  static std::string name = program_name;
  static int argc = 1;
  static char* argv[] = {name.data(), nullptr};
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  static QApplication app(argc, argv);
  return app;
}

// No serial port, an adapter library that takes everything at once, a sleeper that does not
// sleep; each adapter dialog is counted.
struct InstantWindowServices {
  FormServices Services() { return FormServices{stack.rscom, stack.bus, sleeper, dialog, chooser}; }

  NoSerialPort port;
  FastTickCounter counter;
  NoSleeper sleeper;
  InstantFtdiLibrary ftdi;
  CountingDialog dialog;
  NoFileChooser chooser;
  LinkStack stack{port, counter, ftdi, dialog};
};

}  // namespace varnel2::bench
