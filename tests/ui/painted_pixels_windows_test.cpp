// Bringing the painted window to the screen takes nothing from the thread's message queue.

#include <gtest/gtest.h>
#include <windows.h>

#include "ui/painted_pixels.h"

namespace varnel2 {
namespace {

TEST(PaintedPixelsTest, LeavesQueuedInputInTheQueue) {
  constexpr UINT kMessages[] = {WM_KEYDOWN, WM_LBUTTONDOWN, WM_APP + 7};
  for (const UINT message : kMessages) {
    ASSERT_TRUE(PostThreadMessageW(GetCurrentThreadId(), message, 0x20, 0x1234));
  }
  ShowPaintedPixels();
  for (const UINT message : kMessages) {
    MSG taken{};
    EXPECT_TRUE(PeekMessageW(&taken, nullptr, message, message, PM_REMOVE))
        << "message 0x" << std::hex << message << " was taken from the queue";
    EXPECT_EQ(taken.wParam, 0x20u);
    EXPECT_EQ(taken.lParam, 0x1234);
  }
}

}  // namespace
}  // namespace varnel2
