#pragma once

// Another program run from a test (Hamlib's rigctl and rigctld, the Python clients) with
// nothing of the user's: a HOME and XDG_CONFIG_HOME of its own, empty.

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QtGlobal>
#include <string>

namespace varnel2::testing {

// This process's environment with a fresh, empty HOME and XDG_CONFIG_HOME, which live as long as
// this does.
class ToolEnvironment {
 public:
  ToolEnvironment();
  const QProcessEnvironment& get() const { return environment_; }

 private:
  QTemporaryDir home_;
  QProcessEnvironment environment_;
};

// The program's path; missing, a test failure that names the Debian package and an empty path.
QString FindTool(const QString& name, const char* package);

struct ToolRun {
  int exit_code = -1;
  std::string out;
  std::string err;
};

enum class WhileRunning {
  kWait,   // this thread waits
  kServe,  // this thread's event loop turns, for a server that lives in this process
};

// `program` with `arguments`, run to its end in a ToolEnvironment. One that does not start,
// crashes or is not done within wait_ms (it is killed then) is a test failure, and its
// exit_code stays -1.
ToolRun RunTool(const QString& program, const QStringList& arguments, int wait_ms,
                WhileRunning while_running = WhileRunning::kWait);

// Hamlib's rigctl against a rigctld-protocol server at 127.0.0.1:PORT (its model 2), with
// `commands`; missing, a test failure that names libhamlib-utils.
ToolRun RunRigctl(quint16 port, const QStringList& commands, int wait_ms,
                  WhileRunning while_running = WhileRunning::kWait);

}  // namespace varnel2::testing
