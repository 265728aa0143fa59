// varnel2ctl: the program's core from the command line.

#include <QCoreApplication>
#include <QStringList>
#include <csignal>
#include <iostream>

#include "cli/command.h"

namespace {

void PrintHelp(std::ostream& out) {
  out << "Usage: varnel2ctl COMMAND [ARGUMENTS]\n\n"
         "Sets and checks the Varnel-2 clock generator from the command line.\n\n"
         "Commands:\n";
  for (const auto& [name, command] : varnel2::cli::Commands()) {
    out << "  " << name << std::string(name.size() < 10 ? 10 - name.size() : 1, ' ')
        << command.summary << '\n';
  }
  out << "\nRun 'varnel2ctl COMMAND --help' for a command's arguments.\n";
}

}  // namespace

int main(int argc, char* argv[]) {
#ifdef SIGXFSZ
  // Past a file-size limit a write then fails with EFBIG and is reported like any write error,
  // instead of the signal ending the program.
  std::signal(SIGXFSZ, SIG_IGN);
#endif
  QCoreApplication app(argc, argv);
  QCoreApplication::setApplicationName("varnel2ctl");
  QStringList arguments = QCoreApplication::arguments();
  arguments.removeFirst();
  if (arguments.isEmpty()) {
    PrintHelp(std::cerr);
    return varnel2::cli::kExitUsage;
  }
  const std::string name = arguments.takeFirst().toStdString();
  if (name == "--help" || name == "-h" || name == "help") {
    PrintHelp(std::cout);
    return varnel2::cli::kExitOk;
  }
  const auto& commands = varnel2::cli::Commands();
  const auto it = commands.find(name);
  if (it == commands.end()) {
    std::cerr << "varnel2ctl: unknown command '" << name << "'\n\n";
    PrintHelp(std::cerr);
    return varnel2::cli::kExitUsage;
  }
  return it->second.run(arguments);
}
