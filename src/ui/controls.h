#pragma once

// Thin wrappers that give Qt's widgets the behaviour the window's handlers rely on.
//
// Change and click handlers run synchronously. When the program sets a value, the handler is
// called directly from the setter (never through a Qt signal), so an exception from it travels
// back to the code that set the value; when the user acts, Qt's signal calls the handler.

#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QScrollBar>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace varnel2 {

// Horizontal scroll bar with integer Min, Max and Position, line and page step 1.
//
// Setting Min, Max or Position refuses a range whose minimum exceeds its maximum with
// std::invalid_argument and changes nothing. Otherwise the range is stored, the position
// clamped into it, and on_change runs once, before the setter returns, exactly when the stored
// position differs from the old one. Every position the user's arrows, pages or drags report
// runs on_change too.
//
// A modal box that opens over the bar's window ends a press on the bar, as the operator's
// release would: an arrow held down stops repeating, so a handler that shows boxes is not run
// again and again behind them while the mouse is away.
class ScrollBar : public QScrollBar {
  Q_OBJECT

 public:
  explicit ScrollBar(QWidget* parent = nullptr);

  int32_t Min() const { return minimum(); }
  int32_t Max() const { return maximum(); }
  int32_t Position() const { return value(); }

  void SetMin(int32_t min);
  void SetMax(int32_t max);
  void SetPosition(int32_t position);
  // Range and position in one step; on_change runs at most once.
  void SetParams(int32_t position, int32_t min, int32_t max);

  std::function<void()> on_change;

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  // Scroll bars show no focus in most styles; a bar with the keyboard focus gets a frame.
  void paintEvent(QPaintEvent* event) override;

 private:
  void OnValueChanged();
  void EndPress();
  bool setting_ = false;
};

// Single-line edit whose on_change runs after every real change of its text, typed by the user
// or set by the program, and not when the text is set to what it already is. Its text has no
// length limit.
class Edit : public QLineEdit {
  Q_OBJECT

 public:
  explicit Edit(QWidget* parent = nullptr);

  // The text as 8-bit characters (Latin-1), as numbers and the settings file see it.
  std::string Text() const;
  void SetText(std::string_view text);
  // Hides QLineEdit::setText so that program-set texts call on_change directly.
  void setText(const QString& text);

  std::function<void()> on_change;

  // The line edit shows at most this many characters of a text; the rest is kept whole,
  // after what is shown, since Qt lays out every character it holds at some 40 bytes each.
  static constexpr qsizetype kShownCharacters = 4096;

 private:
  QString WholeText() const;
  void OnTextChanged();
  bool setting_ = false;
  QString hidden_tail_;
};

// Radio button of the window's one exclusive group. on_click runs when the user selects it
// while it is unchecked, after it has become checked; selecting the checked one runs nothing.
class RadioButton : public QRadioButton {
  Q_OBJECT

 public:
  explicit RadioButton(QWidget* parent = nullptr);

  bool Checked() const { return isChecked(); }
  // Runs no handler. Unchecking leaves no button of the group checked.
  void SetChecked(bool checked);

  std::function<void()> on_click;

 protected:
  void nextCheckState() override;

 private:
  bool selected_by_click_ = false;
};

// Label that sizes itself to its text whenever the text changes.
class Label : public QLabel {
  Q_OBJECT

 public:
  explicit Label(QWidget* parent = nullptr) : QLabel(parent) {}
  // Hides QLabel::setText so that every text set through a Label resizes it.
  void setText(const QString& text);
  void SetText(std::string_view text) { setText(QString::fromLatin1(text)); }
};

}  // namespace varnel2
