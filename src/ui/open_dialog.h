#pragma once

// The uploads' file-open dialog.

#include <optional>
#include <string>

#include "ui/tform1.h"

class QWidget;

namespace varnel2 {

// A modal QFileDialog for one existing file. Each call builds a fresh dialog whose file name
// is "*.bin", so a name chosen before never carries over; it offers "*.bin", Intel HEX and all
// files. The process's current directory is left alone, so "init.txt" stays where it was found.
class QtImageFileChooser : public ImageFileChooser {
 public:
  explicit QtImageFileChooser(QWidget* parent = nullptr) : parent_(parent) {}

  // The window the dialog is centred on and modal to; may be set after construction, since
  // the window needs its chooser before it exists.
  void SetParent(QWidget* parent) { parent_ = parent; }

  std::optional<std::string> ChooseImageFile() override;

 private:
  QWidget* parent_;
};

}  // namespace varnel2
