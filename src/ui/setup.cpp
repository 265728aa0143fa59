// The settings file "init.txt". (Being written; see the settings/start-up task.)
#include "ui/tform1.h"

namespace varnel2 {

void TForm1::LoadSetup() {}

void TForm1::SaveSetupClick(QObject* /*sender*/) {}

}  // namespace varnel2
