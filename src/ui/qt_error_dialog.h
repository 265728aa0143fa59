#pragma once

// The window's two message boxes behind the ErrorDialog seam.

#include <QString>
#include <memory>
#include <string>

#include "link/seams.h"

class QMessageBox;

namespace varnel2 {

// Caption of the adapter layer's error dialog.
inline constexpr const char* kErrorDialogCaption = "Fehler";
// Caption of the box that shows an exception which left a handler.
inline constexpr const char* kExceptionBoxCaption = "Varnel-2";

// Where a box appears.
enum class BoxPlacement {
  // Centred on the active window, if any; otherwise on the screen.
  kOnActiveWindow,
  // Centred on the screen of the active window (the primary screen without one), wherever
  // the window is.
  kOnScreen,
};

// A critical message box with one "OK" button that is both the default and the escape button.
// Its parent is the active window, if any, so it is modal to it and stays above it.
std::unique_ptr<QMessageBox> MakeErrorBox(const QString& caption, const std::string& message,
                                          BoxPlacement placement = BoxPlacement::kOnActiveWindow);

// The adapter layer's modal error dialog: caption "Fehler", centred on the screen.
class QtErrorDialog : public ErrorDialog {
 public:
  void ShowError(const std::string& message) override;
};

// The standard error box for an exception that leaves a handler.
class QtExceptionBox : public ErrorDialog {
 public:
  void ShowError(const std::string& message) override;
};

}  // namespace varnel2
