// The upload buttons. (Being written; see the upload task.)
#include "ui/tform1.h"

namespace varnel2 {

void TForm1::FlashBinClick(QObject* /*sender*/) {}

void TForm1::RAMbinClick(QObject* /*sender*/) {}

void TForm1::UploadImage(uint8_t /*address*/) {}

}  // namespace varnel2
