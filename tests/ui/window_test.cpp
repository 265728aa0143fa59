// The main window in the real toolkit: its layout, and each handler driven by real clicks, key
// presses and texts, with recording seams below the bus. The link is the UM232R adapter, so
// that every programming is one frame that the virtual module's decoder reads back.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFontInfo>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionFrame>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bus/bus.h"
#include "bus/link_stack.h"
#include "common/last_frequency.h"
#include "link/d2xx_unit.h"
#include "link/rscom.h"
#include "link/scoped_env.h"
#include "sim/sim.h"
#include "support/fakes.h"
#include "support/test_platform.h"
#include "synth/pll.h"
#include "synth/program.h"
#include "ui/recorded_window_rig.h"
#include "ui/scratch_directory.h"
#include "ui/tform1.h"

namespace varnel2 {
namespace {

using testing::RecordedWindowRig;
using testing::ScopedEnv;

constexpr int kUm232r = 11;
constexpr int32_t kIntMax = std::numeric_limits<int32_t>::max();
constexpr int32_t kIntMin = std::numeric_limits<int32_t>::min();

SynthSettings After(SynthSettings settings, int32_t setting) {
  FindPllSettings(settings, setting);
  return settings;
}

// The three register writes of one programming, as the bus carries them.
std::string RegisterWrites(const SynthSettings& settings, uint8_t trim) {
  const RegisterBytes b = ComputeRegisterBytes(settings);
  const std::vector<uint8_t> pq{0xD2, 0x40, b.r40, b.r41, b.r42};
  const std::vector<uint8_t> post{0xD2, 0x0C, b.r0c};
  const std::vector<uint8_t> crystal{0xD2, 0x13, trim};
  return sim::HexBytes(pq) + " | " + sim::HexBytes(post) + " | " + sim::HexBytes(crystal);
}

QString FreqText(const SynthSettings& settings, int32_t setting, int32_t offset) {
  return QString::number(AchievedFrequency(settings, setting) + offset) + " kHz";
}

// A fresh window in a fresh current directory, shown, with the UM232R link chosen by a click
// and everything start-up sent forgotten.
class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    rig_.form = std::make_unique<TForm1>(rig_.Services());
    rig_.form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(rig_.form.get()));
    QTest::mouseClick(rig_.form->RadioButton11, Qt::LeftButton);
    ASSERT_EQ(rig_.bus.LinkMode, kUm232r);
    Forget();
  }

  void TearDown() override { rig_.form.reset(); }

  void Forget() {
    rig_.ftdi.frames.clear();
    rig_.ftdi.calls.clear();
    rig_.port.calls.clear();
    rig_.sleeper.sleeps.clear();
  }

  // Each frame sent since the last Forget, decoded back into its transactions.
  std::vector<std::string> Programmed() const {
    std::vector<std::string> writes;
    for (const std::vector<uint8_t>& frame : rig_.ftdi.frames) {
      const std::vector<sim::LineLevels> levels = sim::LevelsFromPinImages(frame, kUm232r);
      const sim::DecodeResult decoded = sim::DecodeLines(levels);
      EXPECT_TRUE(decoded.errors.empty()) << decoded.errors.front();
      std::string text;
      for (const sim::Transaction& transaction : decoded.transactions) {
        text += (text.empty() ? "" : " | ") + sim::HexBytes(transaction.bytes);
      }
      writes.push_back(text);
    }
    return writes;
  }

  struct SliderState {
    int32_t min, max, position;
    bool operator==(const SliderState&) const = default;
  };
  SliderState Slider() const {
    return {rig_.form->ScrollBar1->Min(), rig_.form->ScrollBar1->Max(),
            rig_.form->ScrollBar1->Position()};
  }

  // Types a text over whatever the edit holds, as the operator would.
  void TypeOver(Edit* edit, const QString& text) {
    edit->setFocus();
    edit->selectAll();
    if (text.isEmpty()) {
      QTest::keyClick(edit, Qt::Key_Delete);
    } else {
      QTest::keyClicks(edit, text);
    }
  }

  // The frequency slider to a known position, with the offset set, over the programming path
  // itself; afterwards nothing counts as sent.
  void MoveTo(int32_t position, int32_t offset) {
    rig_.form->ScrollBar2->SetPosition(offset);
    rig_.form->ScrollBar1->SetPosition(position);
    ASSERT_EQ(rig_.form->ScrollBar1->Position(), position);
    Forget();
  }

  RecordedWindowRig<> rig_;
};

// Only a frame that reached the link without a reported error is kept: a frame whose adapter
// calls failed keeps no frequency and marks the module's registers unknown; a trim change is
// kept with its trim; an upload marks the registers unknown at once.
TEST_F(WindowTest, OnlyWhatTrulyWentOutIsKept) {
  const QTemporaryDir state;
  ASSERT_TRUE(state.isValid());
  ScopedEnv state_home(testing::kStateHomeVariable,
                       testing::StateHomeValue(state.path().toStdString()));
  const std::string um232r = "um232r";
  MoveTo(8063, 5);
  QTest::keyClick(rig_.form->ScrollBar1, Qt::Key_Right);
  QTest::qWait(1300);
  const SynthSettings s8064 = After({}, 8064);
  const LinkRecord good{LastFrequency{8064, 8064000}, ProgrammedRegisters(s8064, 127)};
  EXPECT_EQ(ReadLinkRecord(um232r, nullptr), good);

  // Every adapter call fails: the frame did not go out.
  rig_.ftdi.status["open"] = 2;
  QTest::keyClick(rig_.form->ScrollBar1, Qt::Key_Right);
  ASSERT_EQ(rig_.form->ScrollBar1->Position(), 8065);
  EXPECT_FALSE(rig_.adapter_dialog.messages.empty());
  // At once, before the second has passed: the module's registers are not known.
  EXPECT_EQ(ReadLinkRecord(um232r, nullptr), (LinkRecord{good.frequency, std::nullopt}));
  QTest::qWait(1300);
  EXPECT_EQ(ReadLinkRecord(um232r, nullptr), (LinkRecord{good.frequency, std::nullopt}));

  // The adapter back: a trim change sends the settings in force with the new trim.
  rig_.ftdi.status.clear();
  rig_.form->ScrollBar3->SetPosition(50);
  QTest::qWait(1300);
  EXPECT_EQ(ReadLinkRecord(um232r, nullptr),
            (LinkRecord{LastFrequency{8065, 8065000}, ProgrammedRegisters(After({}, 8065), 50)}));
}

// What the window programs on a link is kept as that link's last frequency, for varnel2ctl
// serve to start from: a second after the last change, and when the window goes.
TEST_F(WindowTest, TheLastFrequencyProgrammedIsKeptForTheServer) {
  const QTemporaryDir state;
  ASSERT_TRUE(state.isValid());
  ScopedEnv state_home(testing::kStateHomeVariable,
                       testing::StateHomeValue(state.path().toStdString()));
  const auto kept = [](std::string_view link) {
    QFile file(QString::fromStdString(LastFrequencyPath(link)));
    return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string("none");
  };
  const std::string_view um232r = "um232r";
  // The test's own folder, never the user's.
  ASSERT_TRUE(QDir::fromNativeSeparators(QString::fromStdString(LastFrequencyPath(um232r)))
                  .startsWith(state.path()))
      << LastFrequencyPath(um232r);
  MoveTo(8063, 5);
  for (int i = 0; i < 3; ++i) QTest::keyClick(rig_.form->ScrollBar1, Qt::Key_Right);
  ASSERT_EQ(rig_.form->ScrollBar1->Position(), 8066);
  // A slider being dragged writes no file per step.
  EXPECT_EQ(kept(um232r), "none");
  QTest::qWait(1300);
  // The setting the module got, without the offset the window shows.
  // The setting the module got, without the offset the window shows, and the registers it
  // holds now, with the trim.
  EXPECT_TRUE(QByteArray::fromStdString(kept(um232r))
                  .endsWith("setting_khz=8066\naim_hz=8066000\nregisters=D3 53 33 0A 7F\n"))
      << kept(um232r);

  // A serial port that did not open received nothing, and nothing is kept for it.
  rig_.port.open_succeeds = false;
  QTest::mouseClick(rig_.form->RadioButton3, Qt::LeftButton);
  QTest::keyClick(rig_.form->ScrollBar1, Qt::Key_Right);
  // Then the adapter again; what waits is written when the window goes.
  QTest::mouseClick(rig_.form->RadioButton12, Qt::LeftButton);
  QTest::keyClick(rig_.form->ScrollBar1, Qt::Key_Right);
  rig_.form.reset();
  EXPECT_EQ(kept("COM3"), "none");
  EXPECT_TRUE(QByteArray::fromStdString(kept("usb-ftdi"))
                  .endsWith("setting_khz=8068\naim_hz=8068000\nregisters=CD 5F 14 0A 7F\n"))
      << kept("usb-ftdi");
}

// The offscreen platform of the Windows build reads fonts only from the folder QT_QPA_FONTDIR
// names (the Wine checks' prefix gives it one): sizes and text widths can only be measured
// where fonts are, and the Linux build always has them.
bool FontsAreFound() { return QFontInfo(QApplication::font()).pixelSize() > 0; }
constexpr const char* kNoFonts = "this platform plugin finds no fonts to measure";

TEST_F(WindowTest, FrameAndFontsAreTheDesignedOnes) {
  TForm1& form = *rig_.form;
  EXPECT_EQ(Form1, &form);
  EXPECT_EQ(form.windowTitle(), "Varnel-2,  30 kHz ... 30000 kHz");
  EXPECT_EQ(form.size(), QSize(495, 332));
  EXPECT_EQ(form.minimumSize(), QSize(495, 332));
  EXPECT_EQ(form.maximumSize(), QSize(495, 332));
  const Qt::WindowFlags flags = form.windowFlags();
  EXPECT_FALSE(flags & Qt::WindowMinimizeButtonHint);
  EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
  EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
  EXPECT_EQ(form.palette().color(QPalette::Window), form.palette().color(QPalette::Button));
  EXPECT_TRUE(form.autoFillBackground());
  EXPECT_EQ(form.ProgressBar1->minimum(), 0);
  EXPECT_EQ(form.ProgressBar1->maximum(), 256);
  EXPECT_EQ(form.ProgressBar1->value(), 0);
  if (!FontsAreFound()) GTEST_SKIP() << kNoFonts;
  EXPECT_EQ(QFontInfo(form.font()).pixelSize(), 11);
  EXPECT_EQ(QFontInfo(form.Freq->font()).pixelSize(), 19);
}

TEST_F(WindowTest, EveryControlSitsWhereDesignedWithItsTextAndRange) {
  TForm1& form = *rig_.form;
  struct Control {
    QWidget* widget;
    const char* name;
    QRect geometry;
    const char* text;  // nullptr: no text
  };
  const Control controls[] = {
      {form.Offset, "Offset", {312, 192, 12, 13}, "12"},
      {form.Label7, "Label7", {80, 192, 28, 13}, "Offset"},
      {form.Xtal, "Xtal", {80, 224, 18, 13}, "Xtal"},
      {form.FlashBin, "FlashBin", {16, 8, 113, 25}, "upload EEPROM"},
      {form.ScrollBar1, "ScrollBar1", {16, 72, 465, 17}, nullptr},
      {form.RAMbin, "RAMbin", {160, 8, 105, 25}, "upload RAM"},
      {form.ProgressBar1, "ProgressBar1", {16, 40, 425, 17}, nullptr},
      {form.CMD1_4, "CMD1_4", {16, 152, 73, 25}, "F1"},
      {form.CMD2_8, "CMD2_8", {120, 152, 73, 25}, "F2"},
      {form.Cmd4_16, "Cmd4_16", {216, 152, 73, 25}, "F3"},
      {form.Cmd10_40, "Cmd10_40", {312, 152, 73, 25}, "F4"},
      {form.Cmd25_100, "Cmd25_100", {408, 152, 73, 25}, "F5"},
      {form.ScrollBar2, "ScrollBar2", {128, 192, 169, 17}, nullptr},
      {form.ScrollBar3, "ScrollBar3", {128, 224, 169, 17}, nullptr},
      {form.Edit1, "Edit1", {16, 128, 73, 21}, "549"},
      {form.Edit2, "Edit2", {120, 128, 73, 21}, "3995"},
      {form.Edit3, "Edit3", {216, 128, 73, 21}, "6075"},
      {form.Edit4, "Edit4", {312, 128, 73, 21}, "6095"},
      {form.Edit5, "Edit5", {408, 128, 73, 21}, "15440"},
      {form.Edit6, "Edit6", {16, 96, 41, 21}, "30"},
      {form.Edit7, "Edit7", {440, 96, 41, 21}, "30000"},
      {form.SaveSetup, "SaveSetup", {368, 208, 73, 33}, "Save Setup"},
      {form.RadioButton1, "RadioButton1", {24, 264, 57, 25}, "COM1"},
      {form.RadioButton2, "RadioButton2", {96, 264, 57, 25}, "COM2"},
      {form.RadioButton3, "RadioButton3", {168, 264, 57, 25}, "COM3"},
      {form.RadioButton4, "RadioButton4", {240, 264, 57, 25}, "COM4"},
      {form.RadioButton5, "RadioButton5", {312, 264, 57, 25}, "COM5"},
      {form.RadioButton6, "RadioButton6", {384, 264, 57, 25}, "COM6"},
      {form.RadioButton7, "RadioButton7", {24, 296, 57, 25}, "COM7"},
      {form.RadioButton8, "RadioButton8", {96, 296, 57, 25}, "COM8"},
      {form.RadioButton9, "RadioButton9", {168, 296, 57, 25}, "COM9"},
      {form.RadioButton11, "RadioButton11", {264, 296, 65, 25}, "UM232R"},
      {form.RadioButton12, "RadioButton12", {360, 296, 81, 25}, "USB-FTDI"},
  };
  const bool measured = FontsAreFound();
  for (const Control& control : controls) {
    SCOPED_TRACE(control.name);
    ASSERT_NE(control.widget, nullptr);
    EXPECT_EQ(form.findChild<QWidget*>(control.name), control.widget);
    EXPECT_EQ(control.widget->parentWidget(), &form);
    const QFontMetrics metrics = control.widget->fontMetrics();
    if (auto* label = qobject_cast<QLabel*>(control.widget)) {
      // Labels size themselves to their text: placed as designed, never clipped.
      EXPECT_EQ(label->pos(), control.geometry.topLeft());
      EXPECT_EQ(label->text(), control.text);
      if (measured) {
        EXPECT_GE(label->width(), metrics.horizontalAdvance(label->text()));
        EXPECT_GE(label->height(), metrics.height());
      }
      continue;
    }
    EXPECT_EQ(control.widget->geometry(), control.geometry);
    if (auto* edit = qobject_cast<QLineEdit*>(control.widget)) {
      EXPECT_EQ(edit->text(), control.text);
      QStyleOptionFrame option;
      option.initFrom(edit);
      option.lineWidth = edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, edit);
      const QRect contents =
          edit->style()->subElementRect(QStyle::SE_LineEditContents, &option, edit);
      if (measured) {
        EXPECT_LE(metrics.horizontalAdvance(edit->text()), contents.width());
      }
    } else if (auto* radio = qobject_cast<QRadioButton*>(control.widget)) {
      EXPECT_EQ(radio->text(), control.text);
      EXPECT_FALSE(radio->isChecked() && radio != form.RadioButton11);
      QStyleOptionButton option;
      option.initFrom(radio);
      option.text = radio->text();
      const QRect contents =
          radio->style()->subElementRect(QStyle::SE_RadioButtonContents, &option, radio);
      if (measured) {
        EXPECT_LT(metrics.tightBoundingRect(radio->text()).right(), contents.width());
      }
    } else if (auto* button = qobject_cast<QPushButton*>(control.widget)) {
      EXPECT_EQ(button->text(), control.text);
      if (measured) {
        EXPECT_LE(metrics.horizontalAdvance(button->text()) + 8, button->width());
      }
    }
  }
  EXPECT_EQ(form.Freq->pos(), QPoint(184, 96));
  if (measured) {
    EXPECT_GE(form.Freq->width(), form.Freq->fontMetrics().horizontalAdvance(form.Freq->text()));
  }

  struct Range {
    ScrollBar* bar;
    int32_t min, max, position;
  };
  // The frequency slider's designed position is replaced at start-up, so only its range.
  for (const Range& range :
       {Range{form.ScrollBar2, -20, 20, 12}, Range{form.ScrollBar3, 0, 255, 127}}) {
    EXPECT_EQ(range.bar->Min(), range.min);
    EXPECT_EQ(range.bar->Max(), range.max);
    EXPECT_EQ(range.bar->Position(), range.position);
  }
  for (ScrollBar* bar : {form.ScrollBar1, form.ScrollBar2, form.ScrollBar3}) {
    EXPECT_EQ(bar->orientation(), Qt::Horizontal);
    EXPECT_EQ(bar->singleStep(), 1);
    EXPECT_EQ(bar->pageStep(), 1);
  }
  EXPECT_EQ(form.ScrollBar1->Min(), 30);
  EXPECT_EQ(form.ScrollBar1->Max(), 30000);
  if (!measured) GTEST_SKIP() << kNoFonts;
}

TEST_F(WindowTest, TabOrderFollowsTheDesign) {
  TForm1& form = *rig_.form;
  const std::vector<QWidget*> expected = {
      form.FlashBin,     form.ScrollBar1,   form.RAMbin,       form.CMD1_4,
      form.CMD2_8,       form.Cmd4_16,      form.Cmd10_40,     form.Cmd25_100,
      form.ScrollBar2,   form.ScrollBar3,   form.Edit1,        form.Edit2,
      form.Edit3,        form.Edit4,        form.Edit5,        form.Edit6,
      form.Edit7,        form.SaveSetup,    form.RadioButton1, form.RadioButton2,
      form.RadioButton3, form.RadioButton4, form.RadioButton5, form.RadioButton6,
      form.RadioButton7, form.RadioButton8, form.RadioButton9, form.RadioButton11,
      form.RadioButton12};
  // Qt takes the unchecked radio buttons of a group with a checked one out of the Tab stops
  // (Tab enters the group at its checked button); their place in the chain is what counts.
  std::vector<QWidget*> chain;
  QWidget* widget = form.FlashBin;
  do {
    if (std::find(expected.begin(), expected.end(), widget) != expected.end()) {
      chain.push_back(widget);
    }
    widget = widget->nextInFocusChain();
  } while (widget != form.FlashBin);
  EXPECT_EQ(chain, expected);
  EXPECT_EQ(form.ProgressBar1->focusPolicy(), Qt::NoFocus);
}

TEST_F(WindowTest, FrequencySliderKeysProgramEachPositionAndShowItsFrequency) {
  MoveTo(6000, 12);
  rig_.form->ScrollBar1->setFocus();
  QTest::keyClick(rig_.form->ScrollBar1, Qt::Key_Right);
  QTest::keyClick(rig_.form->ScrollBar1, Qt::Key_Right);

  EXPECT_EQ(rig_.form->ScrollBar1->Position(), 6002);
  const SynthSettings s6001 = After({}, 6001);
  const SynthSettings s6002 = After({}, 6002);
  EXPECT_EQ(Programmed(),
            (std::vector<std::string>{RegisterWrites(s6001, 127), RegisterWrites(s6002, 127)}));
  EXPECT_EQ(rig_.form->Freq->text(), FreqText(s6002, 6002, 12));
  EXPECT_EQ(rig_.sleeper.sleeps, (std::vector<uint32_t>{10, 10}));
  EXPECT_TRUE(rig_.exception_box.messages.empty());
}

TEST_F(WindowTest, PresetEqualToThePositionPlusOffsetProgramsNothing) {
  MoveTo(6063, 12);
  const QString freq = rig_.form->Freq->text();
  QTest::mouseClick(rig_.form->Cmd4_16, Qt::LeftButton);  // "6075" - 12
  EXPECT_EQ(Slider(), (SliderState{30, 30000, 6063}));
  EXPECT_TRUE(rig_.ftdi.frames.empty());
  EXPECT_EQ(rig_.form->Freq->text(), freq);
}

TEST_F(WindowTest, PresetsWidenTheRangeByOneBeyondTheirValueAndSubtractTheOffset) {
  struct Case {
    const char* text;
    int32_t offset;
    SliderState expected;
  };
  const Case cases[] = {
      {"25", 0, {24, 30000, 25}},          // below the minimum
      {"40000", 0, {30, 40001, 40000}},    // above the maximum
      {"40000", -5, {30, 40001, 40001}},   // clamped to the new maximum
      {"30", 12, {30, 30000, 30}},         // at the bottom with an offset: stops at Min
      {"", 12, {-1, 30000, -1}},           // empty acts as 0
      {"abc", 0, {-1, 30000, 0}},          // not a number acts as 0
      {"7000 kHz", 3, {30, 30000, 6997}},  // leading digits count
      {"$10", 0, {15, 30000, 16}},         // hexadecimal
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    rig_.form->ScrollBar1->SetParams(6000, 30, 30000);
    MoveTo(6000, c.offset);
    const SynthSettings before = rig_.form->Settings();
    TypeOver(rig_.form->Edit1, QString::fromLatin1(c.text));
    QTest::mouseClick(rig_.form->CMD1_4, Qt::LeftButton);

    EXPECT_EQ(Slider(), c.expected);
    const int32_t position = c.expected.position;
    const SynthSettings in_force = After(before, position);
    EXPECT_EQ(Programmed(), std::vector<std::string>{RegisterWrites(in_force, 127)});
    EXPECT_EQ(rig_.form->Freq->text(), FreqText(in_force, position, c.offset));
    EXPECT_EQ(rig_.form->Edit6->text(), "30");
    EXPECT_EQ(rig_.form->Edit7->text(), "30000");
  }
  EXPECT_TRUE(rig_.exception_box.messages.empty());
}

// Outside 20..30000 the search keeps what it had, so the settings in force go out again.
TEST_F(WindowTest, PositionsOutsideTheSearchedRangeResendTheSettingsInForce) {
  struct Case {
    QPushButton* button;
    Edit* field;
    const char* text;
    int32_t position;
  };
  for (const Case& c : {Case{rig_.form->Cmd25_100, rig_.form->Edit5, "30001", 30001},
                        Case{rig_.form->CMD1_4, rig_.form->Edit1, "19", 19},
                        Case{rig_.form->CMD2_8, rig_.form->Edit2, "-7", -7}}) {
    SCOPED_TRACE(c.text);
    rig_.form->ScrollBar1->SetParams(6000, 30, 30000);
    MoveTo(4321, 0);
    const SynthSettings s4321 = After({}, 4321);
    c.field->SetText(c.text);
    QTest::mouseClick(c.button, Qt::LeftButton);
    EXPECT_EQ(rig_.form->ScrollBar1->Position(), c.position);
    EXPECT_EQ(Programmed(), std::vector<std::string>{RegisterWrites(s4321, 127)});
    if (c.position > 30000) {
      EXPECT_EQ(rig_.form->Freq->text(), FreqText(s4321, c.position, 0));
    }
  }
}

TEST_F(WindowTest, LimitTextsApplyTheirRulesInOrder) {
  struct Case {
    Edit* edit;
    const char* text;
    SliderState expected;
    std::optional<int32_t> programmed;  // the setting programmed, if the position moved
  };
  const Case cases[] = {
      {rig_.form->Edit6, "100", {100, 30000, 6000}, std::nullopt},
      {rig_.form->Edit6, "7000", {7000, 30000, 7000}, 7000},
      {rig_.form->Edit6, "", {20, 30000, 6000}, std::nullopt},  // acts as 20
      {rig_.form->Edit6, "x", {20, 30000, 6000}, std::nullopt},
      {rig_.form->Edit6, "5", {20, 30000, 6000}, std::nullopt},
      {rig_.form->Edit6, "40000", {40000, 40001, 40000}, 40000},  // above the maximum
      {rig_.form->Edit7, "9000", {30, 9000, 6000}, std::nullopt},
      {rig_.form->Edit7, "5000", {30, 5000, 5000}, 5000},
      {rig_.form->Edit7, "", {19, 20, 20}, 20},  // acts as 20, below the minimum
      {rig_.form->Edit7, "abc", {19, 20, 20}, 20},
      {rig_.form->Edit7, "25", {24, 25, 25}, 25},  // below the minimum
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.edit->objectName().toLatin1()) + " \"" + c.text + "\"");
    {
      // Back to the designed range without running the limit handlers.
      const QSignalBlocker block6(rig_.form->Edit6);
      const QSignalBlocker block7(rig_.form->Edit7);
      rig_.form->Edit6->QLineEdit::setText("30");
      rig_.form->Edit7->QLineEdit::setText("30000");
    }
    rig_.form->ScrollBar1->SetParams(6000, 30, 30000);
    MoveTo(6000, 12);
    const SynthSettings before = rig_.form->Settings();
    c.edit->SetText(c.text);
    EXPECT_EQ(Slider(), c.expected);
    if (c.programmed) {
      const SynthSettings in_force = After(before, *c.programmed);
      EXPECT_EQ(Programmed(), std::vector<std::string>{RegisterWrites(in_force, 127)});
      EXPECT_EQ(rig_.form->Freq->text(), FreqText(in_force, *c.programmed, 12));
    } else {
      EXPECT_TRUE(rig_.ftdi.frames.empty());
    }
  }
}

TEST_F(WindowTest, TypingAnUpperLimitAppliesEachIntermediateText) {
  MoveTo(6063, 12);
  TypeOver(rig_.form->Edit7, "20000");
  EXPECT_EQ(rig_.form->Edit7->text(), "20000");
  // "2" acts as 20: the minimum drops to 19 and the slider goes to 20, where it stays.
  EXPECT_EQ(Slider(), (SliderState{19, 20000, 20}));
  const SynthSettings s20 = After({}, 20);
  EXPECT_EQ(Programmed(), std::vector<std::string>{RegisterWrites(s20, 127)});
  EXPECT_EQ(rig_.form->Freq->text(), FreqText(s20, 20, 12));
}

TEST_F(WindowTest, OffsetSliderChangesBothLabelsAndResendsTheSameRegisters) {
  MoveTo(5000, 12);
  const SynthSettings s5000 = After({}, 5000);
  rig_.form->ScrollBar2->setFocus();
  QTest::keyClick(rig_.form->ScrollBar2, Qt::Key_Left);
  QTest::keyClick(rig_.form->ScrollBar2, Qt::Key_Home);
  EXPECT_EQ(rig_.form->ScrollBar2->Position(), -20);
  EXPECT_EQ(rig_.form->Offset->text(), "-20");
  EXPECT_GE(rig_.form->Offset->width(), rig_.form->Offset->fontMetrics().horizontalAdvance("-20"));
  EXPECT_EQ(rig_.form->Freq->text(), FreqText(s5000, 5000, -20));
  EXPECT_EQ(Programmed(),
            (std::vector<std::string>{RegisterWrites(s5000, 127), RegisterWrites(s5000, 127)}));
  EXPECT_EQ(rig_.form->ScrollBar1->Position(), 5000);
}

TEST_F(WindowTest, CrystalSliderSendsTheSettingsInForceWithTheNewTrim) {
  // Start-up leaves the settings of its own fixed search in force, not the slider's.
  const SynthSettings in_force = rig_.form->Settings();
  const QString freq = rig_.form->Freq->text();
  rig_.form->ScrollBar3->setFocus();
  QTest::keyClick(rig_.form->ScrollBar3, Qt::Key_Right);
  QTest::keyClick(rig_.form->ScrollBar3, Qt::Key_End);
  EXPECT_EQ(Programmed(), (std::vector<std::string>{RegisterWrites(in_force, 128),
                                                    RegisterWrites(in_force, 255)}));
  EXPECT_EQ(rig_.form->Freq->text(), freq);
  EXPECT_EQ(rig_.form->Settings().PValue, in_force.PValue);
}

TEST_F(WindowTest, SerialLinkButtonOpensItsPortAndProgramsNothing) {
  QTest::mouseClick(rig_.form->RadioButton2, Qt::LeftButton);
  EXPECT_EQ(rig_.bus.LinkMode, 2);
  EXPECT_TRUE(rig_.form->RadioButton2->isChecked());
  EXPECT_FALSE(rig_.form->RadioButton11->isChecked());
  EXPECT_EQ(rig_.rscom.ComHandle(), ComHandleState::kOpen);
  ASSERT_FALSE(rig_.port.calls.empty());
  EXPECT_EQ(rig_.port.calls.front().rfind("open ", 0), 0u) << rig_.port.calls.front();
  const std::vector<std::string> opened = rig_.port.calls;

  // The checked button again: nothing at all, the port stays as it is.
  QTest::mouseClick(rig_.form->RadioButton2, Qt::LeftButton);
  EXPECT_EQ(rig_.port.calls, opened);
  EXPECT_TRUE(rig_.form->RadioButton2->isChecked());

  // Another port: the open one is closed first.
  QTest::mouseClick(rig_.form->RadioButton5, Qt::LeftButton);
  EXPECT_EQ(rig_.bus.LinkMode, 5);
  ASSERT_GT(rig_.port.calls.size(), opened.size());
  EXPECT_EQ(rig_.port.calls[opened.size()], "close");
  EXPECT_TRUE(rig_.form->RadioButton5->isChecked());
  EXPECT_FALSE(rig_.form->RadioButton2->isChecked());

  EXPECT_TRUE(rig_.sleeper.sleeps.empty());
  EXPECT_TRUE(rig_.ftdi.calls.empty());
  for (const std::string& call : rig_.port.calls) {
    EXPECT_TRUE(call.rfind("rts", 0) != 0 && call.rfind("dtr", 0) != 0) << call;
  }
}

TEST_F(WindowTest, FailingPortUnchecksItsButtonAndKeepsTheLinkNumber) {
  for (auto [button, number] :
       {std::pair{rig_.form->RadioButton3, 3}, std::pair{rig_.form->RadioButton9, 9}}) {
    rig_.port.open_succeeds = false;
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(rig_.bus.LinkMode, number);
    for (RadioButton* other : rig_.form->findChildren<RadioButton*>()) {
      EXPECT_FALSE(other->isChecked()) << other->objectName().toStdString();
    }
    EXPECT_NE(rig_.rscom.ComHandle(), ComHandleState::kOpen);
    EXPECT_TRUE(rig_.exception_box.messages.empty());
    EXPECT_TRUE(rig_.adapter_dialog.messages.empty());
  }
  // With none checked, the failed button can be chosen again and tries again.
  rig_.port.open_succeeds = true;
  rig_.port.calls.clear();
  QTest::mouseClick(rig_.form->RadioButton9, Qt::LeftButton);
  EXPECT_TRUE(rig_.form->RadioButton9->isChecked());
  EXPECT_EQ(rig_.rscom.ComHandle(), ComHandleState::kOpen);
  EXPECT_FALSE(rig_.port.calls.empty());
}

TEST_F(WindowTest, UsbButtonsCloseThePortAndTouchNoAdapter) {
  QTest::mouseClick(rig_.form->RadioButton1, Qt::LeftButton);
  ASSERT_EQ(rig_.rscom.ComHandle(), ComHandleState::kOpen);
  rig_.port.calls.clear();

  QTest::mouseClick(rig_.form->RadioButton12, Qt::LeftButton);
  EXPECT_EQ(rig_.bus.LinkMode, 12);
  EXPECT_EQ(rig_.port.calls, std::vector<std::string>{"close"});
  EXPECT_EQ(rig_.rscom.ComHandle(), ComHandleState::kNone);
  QTest::mouseClick(rig_.form->RadioButton11, Qt::LeftButton);
  EXPECT_EQ(rig_.bus.LinkMode, kUm232r);
  EXPECT_TRUE(rig_.form->RadioButton11->isChecked());
  EXPECT_FALSE(rig_.form->RadioButton12->isChecked());
  EXPECT_TRUE(rig_.ftdi.calls.empty());
  EXPECT_TRUE(rig_.sleeper.sleeps.empty());

  // The next position change is the first traffic over the new link.
  QTest::keyClick(rig_.form->ScrollBar1, Qt::Key_Left);
  EXPECT_EQ(rig_.ftdi.frames.size(), 1u);
}

// Values whose widening by one, or whose offset subtraction, leaves 32 bits are refused with a
// message, and nothing changes.
TEST_F(WindowTest, ValuesAtTheEndsOfTheNumberRangeAreRefusedWithoutChange) {
  struct Case {
    Edit* edit;
    QPushButton* button;  // nullptr: a limit edit, applied by its text
    std::string text;
    int32_t offset;
  };
  const Case cases[] = {
      {rig_.form->Edit1, rig_.form->CMD1_4, std::to_string(kIntMin), 0},
      {rig_.form->Edit1, rig_.form->CMD1_4, "$80000000", 0},
      {rig_.form->Edit5, rig_.form->Cmd25_100, std::to_string(kIntMax), 0},
      {rig_.form->Edit5, rig_.form->Cmd25_100, std::to_string(kIntMax - 5), -20},
      {rig_.form->Edit2, rig_.form->CMD2_8, std::to_string(kIntMin + 5), 20},
      {rig_.form->Edit6, nullptr, std::to_string(kIntMax), 0},
      {rig_.form->Edit6, nullptr, "99999999999", 0},  // saturates to the largest value
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    MoveTo(6000, c.offset);
    rig_.exception_box.messages.clear();
    const SliderState before = Slider();
    c.edit->SetText(c.text);
    if (c.button != nullptr) QTest::mouseClick(c.button, Qt::LeftButton);
    EXPECT_EQ(Slider(), before);
    EXPECT_TRUE(rig_.ftdi.frames.empty());
    ASSERT_EQ(rig_.exception_box.messages.size(), 1u);
    EXPECT_NE(rig_.exception_box.messages[0].find("Nothing was changed"), std::string::npos)
        << rig_.exception_box.messages[0];
    // The window goes on working.
    QTest::keyClick(rig_.form->ScrollBar1, Qt::Key_Right);
    EXPECT_EQ(rig_.form->ScrollBar1->Position(), before.position + 1);
  }
}

TEST_F(WindowTest, ValuesNextToTheEndsOfTheNumberRangeStillWork) {
  MoveTo(6000, 0);
  rig_.form->Edit5->SetText(std::to_string(kIntMax - 1));
  QTest::mouseClick(rig_.form->Cmd25_100, Qt::LeftButton);
  EXPECT_EQ(Slider(), (SliderState{30, kIntMax, kIntMax - 1}));
  rig_.form->Edit1->SetText(std::to_string(kIntMin + 1));
  QTest::mouseClick(rig_.form->CMD1_4, Qt::LeftButton);
  EXPECT_EQ(Slider(), (SliderState{kIntMin, kIntMax, kIntMin + 1}));
  EXPECT_TRUE(rig_.exception_box.messages.empty());
  EXPECT_EQ(rig_.ftdi.frames.size(), 2u);
}

}  // namespace
}  // namespace varnel2
