#include <cstdlib>

#include "common/user_folders.h"

namespace varnel2 {

std::string StateDirectory() {
  // A relative XDG_STATE_HOME is invalid by the XDG rules and would depend on the folder the
  // program was started in.
  const char* state_home = std::getenv("XDG_STATE_HOME");
  if (state_home != nullptr && state_home[0] == '/') return std::string(state_home) + "/varnel2";
  const char* home = std::getenv("HOME");
  if (home != nullptr && *home != '\0') return std::string(home) + "/.local/state/varnel2";
  return {};
}

}  // namespace varnel2
