#pragma once

// Runs the real varnel2ctl (VARNEL2CTL_PATH) for the command-line tests.

#include <gtest/gtest.h>

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <QTemporaryDir>
#include <string>
#include <vector>

namespace varnel2::testing {

struct Varnel2ctlRun {
  int exit_code = -1;
  std::string out;
  std::string err;
};

// Feeds input on standard input; a run that does not finish normally fails the test.
inline Varnel2ctlRun RunVarnel2ctl(
    const QStringList& arguments, const QByteArray& input = {},
    const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment()) {
  QProcess process;
  process.setProcessEnvironment(environment);
  process.start(QStringLiteral(VARNEL2CTL_PATH), arguments);
  Varnel2ctlRun run;
  if (!process.waitForStarted(60000)) {
    ADD_FAILURE() << "varnel2ctl did not start: " << process.errorString().toStdString();
    return run;
  }
  process.write(input);
  process.closeWriteChannel();
  if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit) {
    ADD_FAILURE() << "varnel2ctl did not finish normally: " << process.errorString().toStdString();
    return run;
  }
  run.exit_code = process.exitCode();
  run.out = process.readAllStandardOutput().toStdString();
  run.err = process.readAllStandardError().toStdString();
  return run;
}

// This process's environment with a state folder of its own, empty at first, for the programs
// a test starts: a server then starts from what the test gave, not from the last frequency
// another test left for the same link.
class OwnStateEnvironment {
 public:
  OwnStateEnvironment() : environment_(QProcessEnvironment::systemEnvironment()) {
    EXPECT_TRUE(state_home_.isValid());
    environment_.insert(QStringLiteral("XDG_STATE_HOME"), state_home_.path());
  }
  const QProcessEnvironment& get() const { return environment_; }
  QString StateHome() const { return state_home_.path(); }

 private:
  QTemporaryDir state_home_;
  QProcessEnvironment environment_;
};

// The text's lines without their line ends; a last line without one counts too.
inline std::vector<std::string> OutputLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  if (start != text.size()) lines.push_back(text.substr(start));
  return lines;
}

}  // namespace varnel2::testing
