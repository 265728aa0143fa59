#pragma once

// What most window tests stand on: the window's services over recording seams below the bus,
// in a fresh current directory, so that no init.txt but the test's own is read. The adapter's
// dialog, the exception box and the image chooser are the test's to pick.

#include <memory>
#include <optional>
#include <string>

#include "bus/bus.h"
#include "bus/link_stack.h"
#include "link/rscom.h"
#include "support/fakes.h"
#include "ui/scratch_directory.h"
#include "ui/tform1.h"

namespace varnel2::testing {

class NoImageChooser : public ImageFileChooser {
 public:
  std::optional<std::string> ChooseImageFile() override { return std::nullopt; }
};

template <typename AdapterDialog = RecordingErrorDialog,
          typename ExceptionBox = RecordingErrorDialog, typename Chooser = NoImageChooser>
struct RecordedWindowRig {
  // Each read of the counter moves on by a step long enough that a serial link's waits end at
  // once.
  RecordedWindowRig() { counter.step = 1000; }

  // The window's services over these seams; a test sets what else it needs before it builds
  // the window.
  FormServices Services() { return FormServices{rscom, bus, sleeper, exception_box, chooser}; }

  ScratchDirectory directory;
  RecordingSerialPort port;
  ScriptedTickCounter counter;
  FakeFtdiLibrary ftdi;
  AdapterDialog adapter_dialog;
  ExceptionBox exception_box;
  RecordingSleeper sleeper;
  Chooser chooser;
  LinkStack link{port, counter, ftdi, adapter_dialog};
  Rscom& rscom = link.rscom;
  Bus& bus = link.bus;
  std::unique_ptr<TForm1> form;
};

}  // namespace varnel2::testing
