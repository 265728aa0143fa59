// The control wrappers on their own, in real widgets: when the scroll bar, the edit and the
// radio buttons run their handlers, and what they refuse; and the real error boxes.

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "ui/controls.h"
#include "ui/qt_error_dialog.h"

namespace varnel2 {
namespace {

struct BarState {
  int32_t min, max, position;
  bool operator==(const BarState&) const = default;
};

std::ostream& operator<<(std::ostream& out, const BarState& s) {
  return out << "[" << s.min << ".." << s.max << " @" << s.position << "]";
}

// A scroll bar whose change handler records the state it sees when it runs.
class ScrollBarTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bar_ = new ScrollBar(&window_);
    bar_->setGeometry(0, 0, 200, 17);
    bar_->SetParams(50, 0, 100);
    bar_->on_change = [this] { seen_.push_back(State()); };
  }
  BarState State() const { return {bar_->Min(), bar_->Max(), bar_->Position()}; }

  QWidget window_;
  ScrollBar* bar_ = nullptr;
  std::vector<BarState> seen_;
};

TEST_F(ScrollBarTest, SettersStoreTheRangeClampAndReportOnlyAMovedPosition) {
  struct Case {
    const char* what;
    std::function<void(ScrollBar&)> set;
    BarState expected;
    bool reported;
  };
  const Case cases[] = {
      {"position inside", [](ScrollBar& b) { b.SetPosition(70); }, {0, 100, 70}, true},
      {"same position", [](ScrollBar& b) { b.SetPosition(50); }, {0, 100, 50}, false},
      {"position above", [](ScrollBar& b) { b.SetPosition(500); }, {0, 100, 100}, true},
      {"position below", [](ScrollBar& b) { b.SetPosition(-5); }, {0, 100, 0}, true},
      {"max below position", [](ScrollBar& b) { b.SetMax(40); }, {0, 40, 40}, true},
      {"max above position", [](ScrollBar& b) { b.SetMax(60); }, {0, 60, 50}, false},
      {"min above position", [](ScrollBar& b) { b.SetMin(80); }, {80, 100, 80}, true},
      {"min below position", [](ScrollBar& b) { b.SetMin(-30); }, {-30, 100, 50}, false},
      {"min equal to max", [](ScrollBar& b) { b.SetMin(100); }, {100, 100, 100}, true},
      {"whole int range",
       [](ScrollBar& b) {
         b.SetParams(std::numeric_limits<int32_t>::max(), std::numeric_limits<int32_t>::min(),
                     std::numeric_limits<int32_t>::max());
       },
       {std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max(),
        std::numeric_limits<int32_t>::max()},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    bar_->on_change = nullptr;
    bar_->SetParams(50, 0, 100);
    bar_->on_change = [this] { seen_.push_back(State()); };
    seen_.clear();
    c.set(*bar_);
    EXPECT_EQ(State(), c.expected);
    // The handler ran inside the setter, once, and already saw the stored range and position.
    EXPECT_EQ(seen_, c.reported ? std::vector<BarState>{c.expected} : std::vector<BarState>{});
  }
}

TEST_F(ScrollBarTest, InvertedRangeIsRefusedAndChangesNothing) {
  const std::function<void(ScrollBar&)> setters[] = {
      [](ScrollBar& b) { b.SetMin(101); },
      [](ScrollBar& b) { b.SetMax(-1); },
      [](ScrollBar& b) { b.SetParams(10, 20, 10); },
  };
  for (const auto& set : setters) {
    EXPECT_THROW(set(*bar_), std::invalid_argument);
    EXPECT_EQ(State(), (BarState{0, 100, 50}));
    EXPECT_EQ(bar_->minimum(), 0);
    EXPECT_EQ(bar_->maximum(), 100);
  }
  EXPECT_TRUE(seen_.empty());
}

TEST_F(ScrollBarTest, UserKeysAndArrowsMoveByOneAndReportEachPosition) {
  struct Case {
    Qt::Key key;
    int32_t expected;
  };
  for (const Case& c : {Case{Qt::Key_Right, 51}, Case{Qt::Key_Down, 51}, Case{Qt::Key_Left, 49},
                        Case{Qt::Key_Up, 49}, Case{Qt::Key_PageDown, 51}, Case{Qt::Key_PageUp, 49},
                        Case{Qt::Key_Home, 0}, Case{Qt::Key_End, 100}}) {
    // QTest::toString hands over a new[] string.
    const std::unique_ptr<char[]> key_name(QTest::toString(c.key));
    SCOPED_TRACE(key_name.get());
    bar_->SetPosition(50);
    seen_.clear();
    QTest::keyClick(bar_, c.key);
    EXPECT_EQ(bar_->Position(), c.expected);
    EXPECT_EQ(seen_, (std::vector<BarState>{{0, 100, c.expected}}));
  }
  // At the end a further step moves nothing and reports nothing.
  seen_.clear();
  QTest::keyClick(bar_, Qt::Key_Right);
  EXPECT_TRUE(seen_.empty());

  // A click on the left arrow button steps once.
  window_.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window_));
  QTest::mouseClick(bar_, Qt::LeftButton, Qt::NoModifier, QPoint(4, bar_->height() / 2));
  EXPECT_EQ(seen_, (std::vector<BarState>{{0, 100, 99}}));
}

TEST_F(ScrollBarTest, DraggingReportsEveryPositionItPasses) {
  bar_->setSliderDown(true);
  for (int position : {52, 53, 53, 60}) bar_->setSliderPosition(position);
  bar_->setSliderDown(false);
  EXPECT_EQ(seen_, (std::vector<BarState>{{0, 100, 52}, {0, 100, 53}, {0, 100, 60}}));
}

TEST(EditTest, ChangeRunsForEveryRealChangeTypedOrSet) {
  QWidget window;
  auto* edit = new Edit(&window);
  std::vector<std::string> seen;
  edit->on_change = [&] { seen.push_back(edit->Text()); };

  edit->SetText("30");
  edit->SetText("30");  // the same text: nothing
  edit->setText(QStringLiteral("30"));
  edit->setText(QStringLiteral("31"));
  edit->setFocus();
  edit->selectAll();
  QTest::keyClicks(edit, "45");
  QTest::keyClick(edit, Qt::Key_Backspace);
  EXPECT_EQ(seen, (std::vector<std::string>{"30", "31", "4", "45", "4"}));

  // Bytes beyond ASCII pass through as Latin-1.
  seen.clear();
  edit->SetText("\xB5s");
  EXPECT_EQ(edit->text(), QString::fromUtf8("\xC2\xB5s"));
  EXPECT_EQ(seen, std::vector<std::string>{"\xB5s"});
}

// A text longer than the field shows (a settings file with a huge line) is kept whole: the
// field holds only its beginning, typing there edits that beginning, and the rest follows.
TEST(EditTest, LongTextIsKeptWholeBehindAShortDisplay) {
  QWidget window;
  auto* edit = new Edit(&window);
  int changes = 0;
  edit->on_change = [&] { ++changes; };
  const std::string whole = "7" + std::string(Edit::kShownCharacters + 5000, '3') + "x";

  edit->SetText(whole);
  EXPECT_EQ(edit->Text(), whole);
  EXPECT_EQ(edit->text().size(), Edit::kShownCharacters);
  EXPECT_EQ(changes, 1);
  edit->SetText(whole);  // the same whole text: nothing
  EXPECT_EQ(changes, 1);

  edit->setFocus();
  edit->setCursorPosition(0);
  QTest::keyClick(edit, Qt::Key_Delete);
  QTest::keyClicks(edit, "12");
  EXPECT_EQ(edit->Text(), "12" + whole.substr(1));
  EXPECT_EQ(changes, 4);  // one delete and two keys

  edit->SetText("30");  // a short text leaves nothing hidden behind it
  EXPECT_EQ(edit->Text(), "30");
  EXPECT_EQ(edit->text(), QStringLiteral("30"));
  EXPECT_EQ(changes, 5);
}

TEST(RadioButtonTest, GroupRunsClickOnlyForTheNewlySelectedButton) {
  QWidget window;
  RadioButton* buttons[3];
  std::vector<int> clicked;
  for (int i = 0; i < 3; ++i) {
    buttons[i] = new RadioButton(&window);
    buttons[i]->setText(QStringLiteral("COM%1").arg(i + 1));
    buttons[i]->setGeometry(10 + 70 * i, 10, 60, 25);
    buttons[i]->on_click = [&clicked, i, &buttons] {
      EXPECT_TRUE(buttons[i]->Checked());  // checked before its handler runs
      clicked.push_back(i);
    };
  }
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  auto checked = [&] {
    std::vector<int> result;
    for (int i = 0; i < 3; ++i) {
      if (buttons[i]->Checked()) result.push_back(i);
    }
    return result;
  };

  QTest::mouseClick(buttons[1], Qt::LeftButton);
  QTest::mouseClick(buttons[1], Qt::LeftButton);  // already checked: nothing
  EXPECT_EQ(clicked, std::vector<int>{1});
  EXPECT_EQ(checked(), std::vector<int>{1});

  QTest::mouseClick(buttons[2], Qt::LeftButton);
  EXPECT_EQ(clicked, (std::vector<int>{1, 2}));
  EXPECT_EQ(checked(), std::vector<int>{2});

  // The program unchecks silently and leaves none checked; the button can be chosen again.
  buttons[2]->SetChecked(false);
  EXPECT_EQ(checked(), std::vector<int>{});
  EXPECT_EQ(clicked, (std::vector<int>{1, 2}));
  buttons[2]->setFocus();
  QTest::keyClick(buttons[2], Qt::Key_Space);
  EXPECT_EQ(clicked, (std::vector<int>{1, 2, 2}));
  EXPECT_EQ(checked(), std::vector<int>{2});
}

// The wrappers are Qt classes of their own: a search by wrapper type finds the wrappers and
// passes over Qt's plain widgets of the same kind.
TEST(ControlTypesTest, FindChildrenAndCastTellWrappersFromPlainWidgets) {
  QWidget form;
  auto* scroll_bar = new ScrollBar(&form);
  auto* edit = new Edit(&form);
  auto* radio_button = new RadioButton(&form);
  auto* label = new Label(&form);
  new QScrollBar(&form);
  new QLineEdit(&form);
  new QRadioButton(&form);
  new QLabel(&form);

  EXPECT_EQ(form.findChildren<ScrollBar*>(), QList<ScrollBar*>{scroll_bar});
  EXPECT_EQ(form.findChildren<Edit*>(), QList<Edit*>{edit});
  EXPECT_EQ(form.findChildren<RadioButton*>(), QList<RadioButton*>{radio_button});
  EXPECT_EQ(form.findChildren<Label*>(), QList<Label*>{label});
  EXPECT_EQ(form.findChildren<QRadioButton*>().size(), 2);
  for (QObject* child : form.children()) {
    const bool wrapper =
        child == scroll_bar || child == edit || child == radio_button || child == label;
    const bool cast = qobject_cast<ScrollBar*>(child) || qobject_cast<Edit*>(child) ||
                      qobject_cast<RadioButton*>(child) || qobject_cast<Label*>(child);
    EXPECT_EQ(cast, wrapper) << child->metaObject()->className();
  }
}

TEST(ErrorBoxTest, IsCriticalWithOneOkThatIsDefaultAndEscape) {
  const std::unique_ptr<QMessageBox> box =
      MakeErrorBox(QString::fromLatin1(kErrorDialogCaption), "FT_Open - Device not found");
  EXPECT_EQ(box->windowTitle(), "Fehler");
  EXPECT_EQ(box->icon(), QMessageBox::Critical);
  EXPECT_EQ(box->text(), "FT_Open - Device not found");
  ASSERT_EQ(box->buttons().size(), 1);
  QAbstractButton* ok = box->buttons().front();
  EXPECT_EQ(ok->text(), "OK");
  EXPECT_EQ(box->defaultButton(), ok);
  EXPECT_EQ(box->escapeButton(), ok);
}

// The real dialogs are modal: each call returns once the box is closed, by Return or Escape.
// The timer only looks and presses: a box the key did not close is closed all the same, and
// every check runs after ShowError has returned, so a failure can never leave a box open.
TEST(ErrorBoxTest, ShowErrorWaitsForTheOperatorAndClosesWithEitherKey) {
  QtErrorDialog adapter_dialog;
  QtExceptionBox exception_box;
  struct Case {
    ErrorDialog* dialog;
    const char* caption;
    Qt::Key key;
  };
  for (const Case& c : {Case{&adapter_dialog, "Fehler", Qt::Key_Return},
                        Case{&exception_box, "Varnel-2", Qt::Key_Escape}}) {
    SCOPED_TRACE(c.caption);
    bool seen = false;
    bool closed_by_key = false;
    QString title;
    QString text;
    QTimer answer;
    answer.setInterval(10);
    QObject::connect(&answer, &QTimer::timeout, [&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (box == nullptr) return;
      answer.stop();
      seen = true;
      title = box->windowTitle();
      text = box->text();
      QTest::keyClick(box, c.key);
      closed_by_key = !box->isVisible();
      if (!closed_by_key) box->done(QDialog::Rejected);
    });
    answer.start();
    c.dialog->ShowError("the message");
    answer.stop();
    EXPECT_TRUE(seen);
    EXPECT_TRUE(closed_by_key);
    EXPECT_EQ(title, c.caption);
    EXPECT_EQ(text, "the message");
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  }
}

}  // namespace
}  // namespace varnel2
