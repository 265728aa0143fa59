#include "ui/controls.h"

#include <QCoreApplication>
#include <QCursor>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QSignalBlocker>
#include <algorithm>
#include <limits>
#include <stdexcept>
#include <utility>

namespace varnel2 {

ScrollBar::ScrollBar(QWidget* parent) : QScrollBar(Qt::Horizontal, parent) {
  setSingleStep(1);
  setPageStep(1);
  setTracking(true);
  setFocusPolicy(Qt::StrongFocus);
  connect(this, &QAbstractSlider::valueChanged, this, [this] { OnValueChanged(); });
  // The window a modal box blocks is told so; the bar's window may be set after construction.
  QCoreApplication::instance()->installEventFilter(this);
}

bool ScrollBar::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::WindowBlocked && watched == window()) EndPress();
  return QScrollBar::eventFilter(watched, event);
}

void ScrollBar::EndPress() {
  if (repeatAction() == SliderNoAction && !isSliderDown()) return;
  // The box takes the mouse, so the real release never reaches the bar; give it one, which
  // stops the repeat and lets the arrow or the handle go.
  const QPointF local = mapFromGlobal(QCursor::pos());
  QMouseEvent release(QEvent::MouseButtonRelease, local, mapToGlobal(local), Qt::LeftButton,
                      Qt::NoButton, Qt::NoModifier);
  QCoreApplication::sendEvent(this, &release);
  setRepeatAction(SliderNoAction);
}

void ScrollBar::keyPressEvent(QKeyEvent* event) {
  // Qt's keys run the other way for some of these; a scroll bar moves towards Max with Right,
  // Down and Page Down, by one step each (page step 1), and Home and End jump to the ends.
  SliderAction action = SliderNoAction;
  switch (event->key()) {
    case Qt::Key_Right:
    case Qt::Key_Down:
      action = SliderSingleStepAdd;
      break;
    case Qt::Key_Left:
    case Qt::Key_Up:
      action = SliderSingleStepSub;
      break;
    case Qt::Key_PageDown:
      action = SliderPageStepAdd;
      break;
    case Qt::Key_PageUp:
      action = SliderPageStepSub;
      break;
    case Qt::Key_Home:
      action = SliderToMinimum;
      break;
    case Qt::Key_End:
      action = SliderToMaximum;
      break;
    default:
      QScrollBar::keyPressEvent(event);
      return;
  }
  event->accept();
  triggerAction(action);
}

void ScrollBar::paintEvent(QPaintEvent* event) {
  QScrollBar::paintEvent(event);
  if (!hasFocus()) return;
  // Two pixels in the highlight colour, which every style keeps apart from the bar's own.
  QPainter painter(this);
  QPen pen(palette().color(QPalette::Highlight), 2);
  pen.setJoinStyle(Qt::MiterJoin);
  painter.setPen(pen);
  painter.setBrush(Qt::NoBrush);
  painter.drawRect(QRectF(rect()).adjusted(1, 1, -1, -1));
}

void ScrollBar::SetMin(int32_t min) { SetParams(Position(), min, Max()); }

void ScrollBar::SetMax(int32_t max) { SetParams(Position(), Min(), max); }

void ScrollBar::SetPosition(int32_t position) { SetParams(position, Min(), Max()); }

void ScrollBar::SetParams(int32_t position, int32_t min, int32_t max) {
  // Qt would quietly raise the maximum to the minimum; an inverted range is a caller's error.
  if (min > max) {
    throw std::invalid_argument("Scroll bar property out of range: minimum " + std::to_string(min) +
                                " exceeds maximum " + std::to_string(max));
  }
  const int32_t old_position = Position();
  {
    const QSignalBlocker blocker(this);
    setting_ = true;
    setRange(min, max);
    setValue(std::clamp(position, min, max));
    setting_ = false;
  }
  if (Position() != old_position && on_change) on_change();
}

void ScrollBar::OnValueChanged() {
  if (!setting_ && on_change) on_change();
}

Edit::Edit(QWidget* parent) : QLineEdit(parent) {
  // Qt would cut texts at 32767 characters; the settings file keeps any text whole.
  setMaxLength(std::numeric_limits<int>::max());
  connect(this, &QLineEdit::textChanged, this, [this] { OnTextChanged(); });
}

std::string Edit::Text() const { return WholeText().toLatin1().toStdString(); }

QString Edit::WholeText() const { return hidden_tail_.isEmpty() ? text() : text() + hidden_tail_; }

void Edit::SetText(std::string_view text) {
  setText(QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size())));
}

void Edit::setText(const QString& text) {
  if (text == WholeText()) return;
  {
    const QSignalBlocker blocker(this);
    setting_ = true;
    hidden_tail_ = text.size() > kShownCharacters ? text.mid(kShownCharacters) : QString();
    QLineEdit::setText(text.size() > kShownCharacters ? text.first(kShownCharacters) : text);
    setting_ = false;
  }
  if (on_change) on_change();
}

void Edit::OnTextChanged() {
  if (!setting_ && on_change) on_change();
}

RadioButton::RadioButton(QWidget* parent) : QRadioButton(parent) {
  setAutoExclusive(true);
  // The designed widths were made for a narrower face; a tighter gap after the indicator keeps
  // the longest caption ("UM232R" in 65 pixels) unclipped in the usual Linux sans-serif faces.
  setStyleSheet(QStringLiteral("QRadioButton { spacing: 3px; }"));
  connect(this, &QAbstractButton::clicked, this, [this] {
    const bool selected = std::exchange(selected_by_click_, false);
    if (selected && on_click) on_click();
  });
}

void RadioButton::nextCheckState() {
  selected_by_click_ = !isChecked();
  QRadioButton::nextCheckState();
}

void RadioButton::SetChecked(bool checked) {
  const QSignalBlocker blocker(this);
  if (checked) {
    setChecked(true);
    return;
  }
  // An exclusive group never lets its checked button go; lift exclusivity for the moment.
  setAutoExclusive(false);
  setChecked(false);
  setAutoExclusive(true);
}

void Label::setText(const QString& text) {
  QLabel::setText(text);
  adjustSize();
}

}  // namespace varnel2
