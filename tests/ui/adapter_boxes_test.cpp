// The adapter's error boxes as the operator meets them: real modal boxes over the shown window,
// with an adapter library that fails every call (no adapter plugged in).

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPointer>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bus/bus.h"
#include "bus/link_stack.h"
#include "link/d2xx_unit.h"
#include "link/rscom.h"
#include "support/fakes.h"
#include "ui/qt_error_dialog.h"
#include "ui/recorded_window_rig.h"
#include "ui/scratch_directory.h"
#include "ui/tform1.h"

namespace varnel2 {
namespace {

using testing::RecordedWindowRig;

constexpr int kUm232r = 11;

// The real adapter dialog, recording each message before the box opens.
class RecordedQtErrorDialog : public ErrorDialog {
 public:
  void ShowError(const std::string& message) override {
    messages.push_back(message);
    real_.ShowError(message);
  }
  std::vector<std::string> messages;

 private:
  QtErrorDialog real_;
};

// Plays the operator: each modal box is left open for hold_ms, long enough for the scroll
// bar's auto-repeat (500 ms to its first repeat) to fire behind it, and then closed with OK.
// Past max_boxes it closes every box at once and calls stop, so that a box loop ends the test
// with a failure rather than running for ever.
class BoxCloser {
 public:
  BoxCloser(int hold_ms, int max_boxes, std::function<void()> stop)
      : hold_ms_(hold_ms), max_boxes_(max_boxes), stop_(std::move(stop)) {
    timer_.setInterval(10);
    QObject::connect(&timer_, &QTimer::timeout, [this] { Look(); });
    timer_.start();
  }

  struct Seen {
    QString title;
    QString text;
    QRect geometry;
  };
  std::vector<Seen> boxes;

 private:
  void Look() {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box == nullptr) return;
    if (box != current_) {
      current_ = box;
      open_for_.start();
      boxes.push_back({box->windowTitle(), box->text(), box->geometry()});
    }
    const bool too_many = static_cast<int>(boxes.size()) > max_boxes_;
    if (too_many && stop_) std::exchange(stop_, nullptr)();
    if (too_many || open_for_.elapsed() >= hold_ms_) {
      current_ = nullptr;
      box->done(QMessageBox::Ok);
    }
  }

  int hold_ms_;
  int max_boxes_;
  std::function<void()> stop_;
  QTimer timer_;
  QPointer<QMessageBox> current_;
  QElapsedTimer open_for_;
};

// The window, shown at its designed place and active, on the UM232R link.
class AdapterBoxesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    rig_.form = std::make_unique<TForm1>(rig_.Services());
    rig_.form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(rig_.form.get()));
    rig_.form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(rig_.form.get()));
    QTest::mouseClick(rig_.form->RadioButton11, Qt::LeftButton);
    ASSERT_EQ(rig_.bus.LinkMode, kUm232r);
    rig_.ftdi.status = {{"open", 2}, {"bitmode", 1}, {"baud", 1}, {"write", 1}, {"close", 1}};
    rig_.sleeper.sleeps.clear();
  }

  void TearDown() override { rig_.form.reset(); }

  // The five boxes of one frame without an adapter, in the order of the calls.
  static std::vector<std::string> FrameMessages() {
    return {AdapterErrorMessage("FT_Open", 2), AdapterErrorMessage("FT_SetBitMode ", 1),
            AdapterErrorMessage("FT_SetBaudRate", 1), AdapterErrorMessage("FT_Write", 1),
            AdapterErrorMessage("FT_Close", 1)};
  }

  QPoint RightArrow() const {
    return QPoint(rig_.form->ScrollBar1->width() - 4, rig_.form->ScrollBar1->height() / 2);
  }

  int Programmings() const { return static_cast<int>(rig_.sleeper.sleeps.size()); }

  RecordedWindowRig<RecordedQtErrorDialog> rig_;
};

TEST_F(AdapterBoxesTest, PressOnASliderArrowGivesOneStepAndItsFiveBoxesThenNothingMore) {
  ScrollBar* slider = rig_.form->ScrollBar1;
  const int32_t start = slider->Position();
  // Past ten boxes the arrow is let go, which ends even a loop of boxes.
  BoxCloser closer(600, 10, [this, slider] {
    QTest::mouseRelease(slider, Qt::LeftButton, Qt::NoModifier, RightArrow());
  });

  QTest::mousePress(slider, Qt::LeftButton, Qt::NoModifier, RightArrow());
  // The button is still held: a repeat that survived the boxes would step again by now.
  QTest::qWait(800);
  QTest::mouseRelease(slider, Qt::LeftButton, Qt::NoModifier, RightArrow());
  QTest::qWait(100);

  EXPECT_EQ(slider->Position(), start + 1);
  EXPECT_EQ(Programmings(), 1);
  EXPECT_EQ(rig_.adapter_dialog.messages, FrameMessages());
  ASSERT_EQ(closer.boxes.size(), 5u);
  for (const BoxCloser::Seen& box : closer.boxes) EXPECT_EQ(box.title, "Fehler");
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  EXPECT_TRUE(rig_.exception_box.messages.empty());
}

TEST_F(AdapterBoxesTest, HeldArrowStillRepeatsWhenNoBoxOpens) {
  rig_.ftdi.status.clear();
  ScrollBar* slider = rig_.form->ScrollBar1;
  const int32_t start = slider->Position();
  QTest::mousePress(slider, Qt::LeftButton, Qt::NoModifier, RightArrow());
  // The first repeat comes after 500 ms, then one every 50 ms.
  QElapsedTimer held;
  held.start();
  while (slider->Position() < start + 3 && held.elapsed() < 10000) QTest::qWait(20);
  QTest::mouseRelease(slider, Qt::LeftButton, Qt::NoModifier, RightArrow());
  const int32_t released_at = slider->Position();
  EXPECT_GE(released_at, start + 3);
  EXPECT_EQ(Programmings(), released_at - start);
  QTest::qWait(200);
  EXPECT_EQ(slider->Position(), released_at);
  EXPECT_TRUE(rig_.adapter_dialog.messages.empty());
}

TEST_F(AdapterBoxesTest, EveryBoxOfAFrameIsCentredOnTheScreen) {
  BoxCloser closer(50, 10, nullptr);
  rig_.form->ScrollBar1->setFocus();
  QTest::keyClick(rig_.form->ScrollBar1, Qt::Key_Right);

  EXPECT_EQ(rig_.adapter_dialog.messages, FrameMessages());
  ASSERT_EQ(closer.boxes.size(), 5u);
  const QPoint screen_centre = rig_.form->screen()->availableGeometry().center();
  // The window sits away from the screen's centre, so a box centred on it would show.
  ASSERT_GT((rig_.form->geometry().center() - screen_centre).manhattanLength(), 50);
  for (size_t i = 0; i < closer.boxes.size(); ++i) {
    SCOPED_TRACE("box " + std::to_string(i + 1));
    const QPoint off = closer.boxes[i].geometry.center() - screen_centre;
    EXPECT_LE(off.manhattanLength(), 2) << "box centre off by " << off.x() << ", " << off.y();
  }
}

}  // namespace
}  // namespace varnel2
