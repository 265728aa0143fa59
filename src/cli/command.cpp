/*
 * Keeps the table of subcommands and the argument handling they share. Command files add their
 * entries during static initialization through RegisterCommand, and Commands hands out the same
 * table afterwards. A running subcommand passes its arguments to ParseArguments, which either
 * settles the run with an exit status or returns nullopt so that the command goes on. Parse errors
 * end in UsageError, unknown options by way of a search for the nearest name in the help text.
 */
#include "cli/command.h"

#include <QRegularExpression>
#include <iostream>
#include <vector>

#include "cli/messages.h"
#include "common/near_miss.h"

namespace varnel2::cli {
namespace {

// A static inside the function is built on first use, so registrations from other files' static
// initializers find a ready table whatever order the files are initialized in.
std::map<std::string, Command>& Registry() {
  static std::map<std::string, Command> registry;
  return registry;
}

}  // namespace

bool RegisterCommand(Command command) {
  const std::string name = command.name;
  // emplace keeps the first command of a name; a second one is dropped and the result is false.
  return Registry().emplace(name, std::move(command)).second;
}

const std::map<std::string, Command>& Commands() { return Registry(); }

std::optional<int> ParseArguments(QCommandLineParser& parser, const std::string& command,
                                  const std::string& usage, const QStringList& arguments) {
  const QCommandLineOption help_option(QStringList{QStringLiteral("h"), QStringLiteral("help")},
                                       QStringLiteral("Shows this help."));
  parser.addOption(help_option);
  // parse skips its first element as the program name, so the command's name is put there.
  if (!parser.parse(QStringList{QString::fromStdString(command)} + arguments)) {
    const QStringList unknown = parser.unknownOptionNames();
    if (!unknown.isEmpty()) return UnknownOptionError(command, unknown.front(), parser.helpText());
    return UsageError(
        command, ArgumentBytes(parser.errorText()) + " See \"varnel2ctl " + command + " --help\".");
  }
  // The parser keeps the last of repeated values; a repeated --link would drive another link
  // than the one the user may have meant.
  QStringList seen;
  for (const QString& name : parser.optionNames()) {
    if (seen.contains(name)) {
      return UsageError(command, (name.size() == 1 ? "-" : "--") + ArgumentBytes(name) +
                                     " is given more than once");
    }
    seen << name;
  }
  if (parser.isSet(help_option)) {
    // The parser's own first line names the executable's full path; name the subcommand.
    const QString text = parser.helpText();
    // Without a newline indexOf gives -1, and mid(0) keeps the whole text.
    std::cout << "Usage: " << usage << '\n' << text.mid(text.indexOf('\n') + 1).toStdString();
    return kExitOk;
  }
  return std::nullopt;
}

int UnknownOptionError(const std::string& command, const QString& name, const QString& help) {
  const std::string given = (name.size() == 1 ? "-" : "--") + ArgumentBytes(name);
  // The options the help lists ("  -q, --quiet", "  --link <L>"), to find the one meant.
  static const QRegularExpression kOptionLine(QStringLiteral("^  +(-[a-zA-Z], )?(--[a-z-]+)"),
                                              QRegularExpression::MultilineOption);
  std::vector<std::string> options;
  for (auto it = kOptionLine.globalMatch(help); it.hasNext();) {
    options.push_back(it.next().captured(2).toStdString());
  }
  const std::string nearest = NearestName(given, options);
  std::string message = "unknown option " + Quoted(given);
  if (!nearest.empty()) message += " (did you mean " + Quoted(nearest) + "?)";
  const std::string invocation = command.empty() ? "varnel2ctl" : "varnel2ctl " + command;
  return UsageError(command, message + "; see " + Quoted(invocation + " --help"));
}

int UsageError(const std::string& command, const std::string& message) {
  PrintError(std::cerr, command, message);
  return kExitUsage;
}

// Turns {"-5", "--link", "COM1"} into {"--link", "COM1", "--", "-5"}; with "trim" in
// value_options, {"--trim", "-5"} stays as it is. The moved numbers keep their order among
// themselves but come after the other positional arguments.
QStringList ProtectNegativeNumbers(const QStringList& arguments, const QStringList& value_options) {
  static const QRegularExpression kNegative(QStringLiteral("^-[0-9]"));
  QStringList kept;
  QStringList negatives;
  bool ended = false;
  bool takes_value = false;
  for (const QString& argument : arguments) {
    const bool is_value = takes_value;
    takes_value = false;
    if (!ended && !is_value && kNegative.match(argument).hasMatch()) {
      negatives << argument;
      continue;
    }
    kept << argument;
    if (ended || is_value) continue;
    if (argument == QStringLiteral("--")) {
      ended = true;
    } else if (argument.startsWith('-') && !argument.contains('=')) {
      // An option written with "=" carries its value already, so only the other form can claim the
      // next argument.
      const QString name = argument.mid(argument.startsWith(QStringLiteral("--")) ? 2 : 1);
      takes_value = value_options.contains(name);
    }
  }
  if (negatives.isEmpty()) return arguments;
  // A "--" that the user gave is already in kept; a second one would be read as a positional
  // argument.
  if (!ended) kept << QStringLiteral("--");
  return kept + negatives;
}

}  // namespace varnel2::cli
