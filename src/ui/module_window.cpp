/*
 * Shows in a read-only text pane what a simulated module has received. Input makes the module call
 * on_input, which queues ShowReport on the event loop; that takes the lines from Report and
 * appends them. The window holds only a reference to the module and clears the callback when
 * destroyed, so the module must outlive it.
 */
#include "ui/module_window.h"

#include <QFontDatabase>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTimer>
#include <QVBoxLayout>
#include <string>

namespace varnel2 {

ModuleWindow::ModuleWindow(sim::LiveModule& module, QWidget* parent)
    : QWidget(parent, Qt::Window), module_(module) {
  setObjectName(QStringLiteral("ModuleWindow"));
  setWindowTitle(QStringLiteral("Varnel-2 virtual module"));
  // Closing the main window ends the program, whether or not this one is still open.
  setAttribute(Qt::WA_QuitOnClose, false);
  auto* layout = new QVBoxLayout(this);
  auto* caption =
      new QLabel(QStringLiteral("What the virtual module received (no hardware is used):"), this);
  Received = new QPlainTextEdit(this);
  Received->setObjectName(QStringLiteral("Received"));
  Received->setReadOnly(true);
  Received->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  Received->setMaximumBlockCount(kKeptLines);
  Received->setLineWrapMode(QPlainTextEdit::NoWrap);
  Received->setAccessibleName(QStringLiteral("What the virtual module received"));
  caption->setBuddy(Received);
  layout->addWidget(caption);
  layout->addWidget(Received);
  resize(460, 332);
  // The zero timer lets the running handler finish first; with this as its context, a call still
  // pending when the window dies is dropped.
  module_.on_input = [this] { QTimer::singleShot(0, this, [this] { ShowReport(); }); };
  // What came before this window existed (the start-up's programming, say).
  QTimer::singleShot(0, this, [this] { ShowReport(); });
}

ModuleWindow::~ModuleWindow() { module_.on_input = nullptr; }

void ModuleWindow::ShowReport() {
  for (const std::string& line : module_.Report()) {
    Received->appendPlainText(QString::fromStdString(line));
  }
}

void ModuleWindow::PlaceBeside(const QWidget& main_window) {
  const QRect frame = main_window.frameGeometry();
  // right() is the last column inside the frame: at x 100 and width 600 it is 699, so this window
  // starts at 715.
  move(frame.right() + 16, frame.top());
}

}  // namespace varnel2
