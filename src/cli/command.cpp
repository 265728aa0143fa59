#include "cli/command.h"

#include <iostream>

namespace varnel2::cli {
namespace {

std::map<std::string, Command>& Registry() {
  static std::map<std::string, Command> registry;
  return registry;
}

}  // namespace

bool RegisterCommand(Command command) {
  const std::string name = command.name;
  return Registry().emplace(name, std::move(command)).second;
}

const std::map<std::string, Command>& Commands() { return Registry(); }

std::optional<int> ParseArguments(QCommandLineParser& parser, const std::string& command,
                                  const std::string& usage, const QStringList& arguments) {
  const QCommandLineOption help_option(QStringList{QStringLiteral("h"), QStringLiteral("help")},
                                       QStringLiteral("Shows this help."));
  parser.addOption(help_option);
  if (!parser.parse(QStringList{QString::fromStdString(command)} + arguments)) {
    return UsageError(command, parser.errorText().toStdString());
  }
  if (parser.isSet(help_option)) {
    // The parser's own first line names the executable's full path; name the subcommand.
    const QString text = parser.helpText();
    std::cout << "Usage: " << usage << '\n' << text.mid(text.indexOf('\n') + 1).toStdString();
    return kExitOk;
  }
  return std::nullopt;
}

int UsageError(const std::string& command, const std::string& message) {
  std::cerr << "varnel2ctl " << command << ": " << message << '\n';
  return kExitUsage;
}

}  // namespace varnel2::cli
