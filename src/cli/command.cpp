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

int UsageError(const std::string& command, const std::string& message) {
  std::cerr << "varnel2ctl " << command << ": " << message << '\n';
  return kExitUsage;
}

}  // namespace varnel2::cli
