#pragma once

// varnel2ctl subcommands. Each cmd_*.cpp registers one with a static RegisterCommand call.

#include <QCommandLineParser>
#include <QStringList>
#include <functional>
#include <map>
#include <optional>
#include <string>

namespace varnel2::cli {

// Exit statuses shared by all subcommands.
constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;  // the operation failed (port, adapter, file)
constexpr int kExitUsage = 2;    // bad arguments

struct Command {
  std::string name;
  std::string summary;
  // Gets the arguments after the subcommand's name; prints to stdout/stderr itself.
  std::function<int(const QStringList& arguments)> run;
};

bool RegisterCommand(Command command);
const std::map<std::string, Command>& Commands();

// Adds -h/--help to the parser and parses a subcommand's arguments. Returns the exit status
// when the subcommand is done already (help printed, with `usage` as its first line: kExitOk;
// a parse error or a repeated option printed: kExitUsage), nullopt when it goes on.
std::optional<int> ParseArguments(QCommandLineParser& parser, const std::string& command,
                                  const std::string& usage, const QStringList& arguments);

// Prints "varnel2ctl <command>: unknown option "--lnk" (did you mean "--link"?); see
// "varnel2ctl <command> --help"" for the option `name` (without its dashes), the nearest of
// those that `help` lists suggested, and returns kExitUsage.
int UnknownOptionError(const std::string& command, const QString& name, const QString& help);

// Prints "varnel2ctl <command>: <message>" (escaped) on stderr and returns kExitUsage.
int UsageError(const std::string& command, const std::string& message);

// "-5" would read as an unknown option "5"; moves each argument that looks like a negative
// number (and is not the value of one of `value_options`, named without dashes) behind a "--",
// so that it reaches the range check of a setting as a positional argument.
QStringList ProtectNegativeNumbers(const QStringList& arguments, const QStringList& value_options);

}  // namespace varnel2::cli
