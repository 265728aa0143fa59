#pragma once

// The window reads and writes "init.txt" in the current directory, so every window test runs
// in a fresh temporary one.

#include <gtest/gtest.h>

#include <QDir>
#include <QStringList>
#include <QTemporaryDir>
#include <string>

namespace varnel2::testing {

// Makes a fresh temporary directory the current one for its lifetime.
class ScratchDirectory {
 public:
  ScratchDirectory() : previous_(QDir::currentPath()) {
    EXPECT_TRUE(directory_.isValid());
    EXPECT_TRUE(QDir::setCurrent(directory_.path()));
  }
  ~ScratchDirectory() { QDir::setCurrent(previous_); }

  std::string Path() const { return directory_.path().toStdString(); }
  std::string FilePath(const std::string& name) const {
    return directory_.filePath(QString::fromStdString(name)).toStdString();
  }
  // Names of the entries in the directory, hidden ones included.
  QStringList Entries() const {
    return QDir(directory_.path())
        .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
  }

 private:
  QTemporaryDir directory_;
  QString previous_;
};

}  // namespace varnel2::testing
