#include "ui/qt_error_dialog.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

namespace varnel2 {

std::unique_ptr<QMessageBox> MakeErrorBox(const QString& caption, const std::string& message) {
  auto box = std::make_unique<QMessageBox>(QApplication::activeWindow());
  box->setIcon(QMessageBox::Critical);
  box->setWindowTitle(caption);
  // Messages are system texts (file names among them), in the local 8-bit encoding.
  box->setText(QString::fromLocal8Bit(message.data(), static_cast<qsizetype>(message.size())));
  box->setTextFormat(Qt::PlainText);
  QPushButton* ok = box->addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
  box->setDefaultButton(ok);
  box->setEscapeButton(ok);
  box->setWindowModality(Qt::ApplicationModal);
  return box;
}

void QtErrorDialog::ShowError(const std::string& message) {
  MakeErrorBox(QString::fromLatin1(kErrorDialogCaption), message)->exec();
}

void QtExceptionBox::ShowError(const std::string& message) {
  MakeErrorBox(QString::fromLatin1(kExceptionBoxCaption), message)->exec();
}

}  // namespace varnel2
