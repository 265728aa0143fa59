#pragma once

// A scratch XDG_CONFIG_HOME holding varnel2/ports.conf, and no COMn variable of the user's, for
// the tests that run varnel2ctl over a ports file of their own.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcessEnvironment>
#include <QStringList>
#include <QTemporaryDir>
#include <string>

#include "cli/run_varnel2ctl.h"

namespace varnel2::testing {

class PortsFileHomeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(config_home_.isValid());
    ASSERT_TRUE(QDir(config_home_.path()).mkdir(QStringLiteral("varnel2")));
    environment_ = QProcessEnvironment::systemEnvironment();
    for (int n = 1; n <= 10; ++n) environment_.remove(QStringLiteral("VARNEL2_COM%1").arg(n));
    environment_.insert(QStringLiteral("XDG_CONFIG_HOME"), config_home_.path());
  }

  void WritePortsFile(const std::string& content) {
    QFile file(QString::fromStdString(PortsFile()));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content.data(), static_cast<qint64>(content.size()));
  }
  std::string PortsFile() const {
    return config_home_.filePath(QStringLiteral("varnel2/ports.conf")).toStdString();
  }
  // A path in the scratch folder, beside varnel2/.
  std::string Scratch(const char* name) const {
    return config_home_.filePath(QString::fromUtf8(name)).toStdString();
  }
  Varnel2ctlRun Run(const QStringList& arguments) {
    return RunVarnel2ctl(arguments, {}, environment_);
  }

  QTemporaryDir config_home_;
  QProcessEnvironment environment_;
};

}  // namespace varnel2::testing
