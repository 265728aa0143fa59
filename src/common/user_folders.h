#pragma once

// The folders of the user's own that the programs keep things in. Where they are differs by
// platform (user_folders_<platform>.cpp beside this header).

#include <string>

namespace varnel2 {

// The folder for state the programs keep between runs, which the user never edits:
// ${XDG_STATE_HOME:-$HOME/.local/state}/varnel2, where XDG_STATE_HOME counts only when it is an
// absolute path; on Windows %LOCALAPPDATA%\Varnel2. Empty when there is no home to put it in.
std::string StateDirectory();

}  // namespace varnel2
