// The upload buttons: an image file into the module's EEPROM or the synthesizer's RAM.
#include <QProgressBar>

#include "ui/painted_pixels.h"
#include "ui/tform1.h"

namespace varnel2 {

void TForm1::FlashBinClick(QObject* /*sender*/) { UploadImage(Bus::kEepromAddress); }

void TForm1::RAMbinClick(QObject* /*sender*/) { UploadImage(Bus::kSynthesizerAddress); }

void TForm1::UploadImage(uint8_t address) {
  const std::optional<std::string> path = services_.open_dialog.ChooseImageFile();
  if (!path) return;
  // A file that does not open ends the upload silently; a read error throws out of here,
  // with nothing sent, for the handler guard to show.
  if (!uploader_.ReadImageFile(*path)) return;
  // Whatever comes of it, the module's registers are no longer what the link's record says.
  frequency_keeper_.OtherTraffic(RecordName());
  // The window's last frame is no longer what the module holds.
  last_frame_.reset();
  // The upload holds the event loop for its 3.2 s, so the bar is painted at once rather than
  // left to a paint event that would only run afterwards, and brought to the screen before
  // the pause (the window takes no input meanwhile).
  uploader_.SendImage(services_.bus, services_.sleeper, address, [this](int position) {
    ProgressBar1->setValue(position);
    ProgressBar1->repaint();
    ShowPaintedPixels();
  });
}

}  // namespace varnel2
