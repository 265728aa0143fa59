#include "support/tool_run.h"

#include <gtest/gtest.h>

#include <QEventLoop>
#include <QObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTimer>

namespace varnel2::testing {

ToolEnvironment::ToolEnvironment() : environment_(QProcessEnvironment::systemEnvironment()) {
  environment_.insert(QStringLiteral("HOME"), home_.path());
  environment_.insert(QStringLiteral("XDG_CONFIG_HOME"), home_.path() + "/.config");
}

QString FindTool(const QString& name, const char* package) {
  const QString path = QStandardPaths::findExecutable(name);
  if (path.isEmpty()) ADD_FAILURE() << name.toStdString() << " not found: install " << package;
  return path;
}

namespace {

// Whether the process ended within wait_ms, this thread's event loop turning meanwhile.
bool ServeUntilFinished(QProcess& process, int wait_ms) {
  QEventLoop loop;
  QObject::connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
  QObject::connect(&process, &QProcess::errorOccurred, &loop, &QEventLoop::quit);
  QTimer::singleShot(wait_ms, &loop, &QEventLoop::quit);
  if (process.state() != QProcess::NotRunning) loop.exec();
  return process.state() == QProcess::NotRunning;
}

}  // namespace

ToolRun RunTool(const QString& program, const QStringList& arguments, int wait_ms,
                WhileRunning while_running) {
  ToolRun run;
  if (program.isEmpty()) return run;
  const ToolEnvironment environment;
  QProcess process;
  process.setProcessEnvironment(environment.get());
  process.start(program, arguments);
  const bool ended = while_running == WhileRunning::kServe ? ServeUntilFinished(process, wait_ms)
                                                           : process.waitForFinished(wait_ms);
  if (!ended || process.exitStatus() != QProcess::NormalExit) {
    ADD_FAILURE() << program.toStdString() << " did not finish normally";
    process.kill();
    process.waitForFinished(wait_ms);
    return run;
  }
  run.exit_code = process.exitCode();
  run.out = process.readAllStandardOutput().toStdString();
  run.err = process.readAllStandardError().toStdString();
  return run;
}

ToolRun RunRigctl(quint16 port, const QStringList& commands, int wait_ms,
                  WhileRunning while_running) {
  return RunTool(FindTool(QStringLiteral("rigctl"), "libhamlib-utils"),
                 QStringList{"-m", "2", "-r", QStringLiteral("127.0.0.1:%1").arg(port)} + commands,
                 wait_ms, while_running);
}

}  // namespace varnel2::testing
