#include "ui/painted_pixels.h"

namespace varnel2 {

// Qt's X11 and Wayland backends send a repainted widget's pixels as part of the repaint.
void ShowPaintedPixels() {}

}  // namespace varnel2
