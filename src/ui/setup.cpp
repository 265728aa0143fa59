// The settings file "init.txt" in the current directory: loaded once while the window is
// created, saved by "Save Setup".
#include <string>

#include "common/link_mode.h"
#include "common/parse_integer.h"
#include "common/settings_file.h"
#include "ui/tform1.h"

namespace varnel2 {

// Each value goes in through the control's own setter, so the change handlers run nested, in
// file order, and program over the link in force before the file's link is applied last.
// A read error stops at that line; the lines before it stay applied.
void TForm1::LoadSetup() {
  SettingsFileReader file;
  const std::string& imported = services_.first_run_settings;
  if (!file.Open(imported.empty() ? kSettingsFileName : imported)) return;

  Edit6->SetText(file.ReadLine());
  Edit7->SetText(file.ReadLine());
  for (Edit* edit : {Edit1, Edit2, Edit3, Edit4, Edit5}) edit->SetText(file.ReadLine());
  for (ScrollBar* slider : {ScrollBar1, ScrollBar2, ScrollBar3}) {
    slider->SetPosition(ParseInteger(file.ReadLine()));
  }

  // No range check: the bus layer decides what other values drive.
  const int32_t link_mode = ParseInteger(file.ReadLine());
  services_.bus.LinkMode = link_mode;
  if (IsComLinkMode(link_mode)) {
    // Not checked: a port that does not open is not reported. ComOpen replaces an open port.
    services_.rscom.ComOpen("COM" + std::to_string(link_mode) + ":9600,N,8,1");
  }
  file.Close();
  // Above 12 the bus still sends its (empty) frames to the adapter, whose failing calls would
  // each bring a dialog of their own, at start and at every change after it: the user is told
  // once what is wrong instead (the window's adapter dialogs hold back while it lasts).
  if (link_mode > kUsbFtdiLinkMode) {
    services_.exception_box.ShowError(
        "The settings file names link " + std::to_string(link_mode) +
        ", which is none of the window's links (1 to 10: COM1 to COM10, 11: UM232R, 12: "
        "USB-FTDI). Choose one with its button; a button reaches any other serial port through "
        "the ports file (varnel2ctl ports says how).");
  }
}

void TForm1::SaveSetupClick(QObject* /*sender*/) {
  const SettingsLines lines = {
      Edit6->Text(),
      Edit7->Text(),
      Edit1->Text(),
      Edit2->Text(),
      Edit3->Text(),
      Edit4->Text(),
      Edit5->Text(),
      std::to_string(ScrollBar1->Position()),
      std::to_string(ScrollBar2->Position()),
      std::to_string(ScrollBar3->Position()),
      std::to_string(services_.bus.LinkMode),
  };
  // Neither a saved file nor a refused one is reported; write and rename errors throw to the
  // guard, which shows them.
  SaveSettingsFile(kSettingsFileName, lines, services_.settings_files);
}

}  // namespace varnel2
