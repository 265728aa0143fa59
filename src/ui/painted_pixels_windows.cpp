#include <windows.h>

#include "ui/painted_pixels.h"

namespace varnel2 {

void ShowPaintedPixels() {
  // GDI may hold a thread's drawing calls in its batch until the thread next waits for
  // messages; this sends them now.
  GdiFlush();
  // Wine (where GdiFlush does nothing) copies a window's drawing to the screen when its thread
  // waits on its message queue, or when it draws again 50 ms later, and what shows then is
  // that later drawing: the bar reset to 0 after each pause. A wait of no time for no kind of
  // message is such a wait and takes nothing from the queue; on Windows it returns at once.
  MsgWaitForMultipleObjectsEx(0, nullptr, 0, 0, 0);
}

}  // namespace varnel2
