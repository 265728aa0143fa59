// Start-up: the window's creation handler. (Being written; see the settings/start-up task.)
#include "ui/tform1.h"

namespace varnel2 {

void TForm1::FormCreate(QObject* /*sender*/) {}

}  // namespace varnel2
