#pragma once

// Bringing what a handler has just painted to the screen while that handler still holds the
// thread (the upload's progress bar during its pauses), without taking any input.

namespace varnel2 {

// Linux: nothing to do, a widget's repaint reaches the display server at once. Windows: pushes
// the thread's pending drawing out, and lets Wine present the window (see the Windows twin);
// no message is taken from the queue or dispatched.
void ShowPaintedPixels();

}  // namespace varnel2
