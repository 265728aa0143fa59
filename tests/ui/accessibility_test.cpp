// The window as assistive technology sees it: names and descriptions read through QAccessible,
// labels tied to their sliders, a visible keyboard focus on every control, and the crystal
// trim's value shown beside its slider.

#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QImage>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bus/bus.h"
#include "bus/link_stack.h"
#include "link/d2xx_unit.h"
#include "link/rscom.h"
#include "support/fakes.h"
#include "ui/recorded_window_rig.h"
#include "ui/scratch_directory.h"
#include "ui/tform1.h"

namespace varnel2 {
namespace {

using testing::RecordedWindowRig;

class AccessibilityTest : public ::testing::Test {
 protected:
  void SetUp() override {
    rig_.form = std::make_unique<TForm1>(rig_.Services());
    rig_.form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(rig_.form.get()));
  }

  static QString Text(QWidget* widget, QAccessible::Text kind) {
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(widget);
    return face == nullptr ? QStringLiteral("<no interface>") : face->text(kind);
  }

  RecordedWindowRig<> rig_;
};

TEST_F(AccessibilityTest, EveryControlHasANameAndTheUnlabelledOnesADescription) {
  TForm1& form = *rig_.form;
  const std::vector<std::pair<QWidget*, QString>> names = {
      {form.ScrollBar1, "Frequency, kHz"},
      {form.Edit6, "Lower limit, kHz"},
      {form.Edit7, "Upper limit, kHz"},
      {form.Edit1, "Preset 1, kHz"},
      {form.Edit2, "Preset 2, kHz"},
      {form.Edit3, "Preset 3, kHz"},
      {form.Edit4, "Preset 4, kHz"},
      {form.Edit5, "Preset 5, kHz"},
      {form.ScrollBar2, "Offset, kHz"},
      {form.ScrollBar3, "Crystal trim"},
      {form.ProgressBar1, "Upload progress"},
      {form.FlashBin, "upload EEPROM"},
      {form.RAMbin, "upload RAM"},
      {form.CMD1_4, "F1"},
      {form.CMD2_8, "F2"},
      {form.Cmd4_16, "F3"},
      {form.Cmd10_40, "F4"},
      {form.Cmd25_100, "F5"},
      {form.SaveSetup, "Save Setup"},
      {form.RadioButton1, "COM1"},
      {form.RadioButton2, "COM2"},
      {form.RadioButton3, "COM3"},
      {form.RadioButton4, "COM4"},
      {form.RadioButton5, "COM5"},
      {form.RadioButton6, "COM6"},
      {form.RadioButton7, "COM7"},
      {form.RadioButton8, "COM8"},
      {form.RadioButton9, "COM9"},
      {form.RadioButton11, "UM232R"},
      {form.RadioButton12, "USB-FTDI"},
  };
  for (const auto& [widget, name] : names) {
    SCOPED_TRACE(widget->objectName().toStdString());
    EXPECT_EQ(Text(widget, QAccessible::Name), name);
    // Sliders, edits and the progress bar carry no text of their own: a description says more.
    EXPECT_FALSE(Text(widget, QAccessible::Description).isEmpty());
  }
  // Every control that takes the focus or shows progress is in the table.
  for (QWidget* widget : form.findChildren<QWidget*>()) {
    if (widget->focusPolicy() == Qt::NoFocus && widget != form.ProgressBar1) continue;
    if (widget->parentWidget() != &form) continue;
    SCOPED_TRACE(widget->objectName().toStdString());
    EXPECT_FALSE(Text(widget, QAccessible::Name).isEmpty());
  }
  // The labels that show values are read as their values.
  EXPECT_EQ(Text(form.Freq, QAccessible::Name), form.Freq->text());
  EXPECT_EQ(Text(form.Offset, QAccessible::Name), "12");
  EXPECT_EQ(Text(form.XtalValue, QAccessible::Name), "127");
  EXPECT_EQ(Text(form.Offset, QAccessible::Description), "Offset, kHz");
  EXPECT_EQ(Text(form.XtalValue, QAccessible::Description), "Crystal trim");
}

TEST_F(AccessibilityTest, TheLabelsOfTheSlidersAreTheirBuddies) {
  TForm1& form = *rig_.form;
  EXPECT_EQ(form.Label7->buddy(), form.ScrollBar2);
  EXPECT_EQ(form.Xtal->buddy(), form.ScrollBar3);
  // Assistive technology finds the label as the slider's Label relation.
  for (const auto& [label, slider] : {std::pair<QWidget*, QWidget*>{form.Label7, form.ScrollBar2},
                                      std::pair<QWidget*, QWidget*>{form.Xtal, form.ScrollBar3}}) {
    SCOPED_TRACE(label->objectName().toStdString());
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(slider);
    ASSERT_NE(face, nullptr);
    bool labelled = false;
    for (const auto& [other, relation] : face->relations(QAccessible::Label)) {
      labelled = labelled || other->object() == label;
    }
    EXPECT_TRUE(labelled);
  }
}

TEST_F(AccessibilityTest, TheCrystalTrimValueStandsBesideItsSliderAndFollowsIt) {
  TForm1& form = *rig_.form;
  ASSERT_NE(form.XtalValue, nullptr);
  EXPECT_EQ(form.findChild<QWidget*>("XtalValue"), form.XtalValue);
  // Placed as the offset's value is beside the offset's slider, one row down.
  EXPECT_EQ(form.XtalValue->pos(), QPoint(form.Offset->x(), form.ScrollBar3->y()));
  EXPECT_EQ(form.XtalValue->text(), "127");
  EXPECT_EQ(form.XtalValue->focusPolicy(), Qt::NoFocus);
  EXPECT_LE(form.XtalValue->geometry().right(), form.SaveSetup->x());

  form.ScrollBar3->setFocus();
  QTest::keyClick(form.ScrollBar3, Qt::Key_Right);
  EXPECT_EQ(form.XtalValue->text(), "128");
  form.ScrollBar3->SetPosition(255);
  EXPECT_EQ(form.XtalValue->text(), "255");
  EXPECT_GE(form.XtalValue->width(), form.XtalValue->fontMetrics().horizontalAdvance("255"));
  EXPECT_LE(form.XtalValue->geometry().right(), form.SaveSetup->x());
  form.ScrollBar3->SetPosition(0);
  EXPECT_EQ(form.XtalValue->text(), "0");
}

TEST_F(AccessibilityTest, KeyboardFocusIsVisibleOnEveryControl) {
  TForm1& form = *rig_.form;
  form.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
  // A Tab press puts the window into keyboard navigation, where styles draw the focus.
  QTest::keyClick(&form, Qt::Key_Tab);
  const std::vector<QWidget*> controls = {
      form.FlashBin,     form.ScrollBar1,   form.RAMbin,        form.CMD1_4,       form.CMD2_8,
      form.Cmd4_16,      form.Cmd10_40,     form.Cmd25_100,     form.ScrollBar2,   form.ScrollBar3,
      form.Edit1,        form.Edit5,        form.Edit6,         form.Edit7,        form.SaveSetup,
      form.RadioButton1, form.RadioButton9, form.RadioButton11, form.RadioButton12};
  for (QWidget* control : controls) {
    SCOPED_TRACE(control->objectName().toStdString());
    // A control with the focus looks different from itself without it.
    form.setFocus(Qt::OtherFocusReason);
    form.RadioButton12 == control ? form.FlashBin->setFocus(Qt::TabFocusReason)
                                  : form.RadioButton12->setFocus(Qt::TabFocusReason);
    QApplication::processEvents();
    ASSERT_FALSE(control->hasFocus());
    const QImage without = control->grab().toImage();
    control->setFocus(Qt::TabFocusReason);
    QApplication::processEvents();
    ASSERT_TRUE(control->hasFocus());
    const QImage with = control->grab().toImage();
    EXPECT_NE(with, without);
  }
}

}  // namespace
}  // namespace varnel2
