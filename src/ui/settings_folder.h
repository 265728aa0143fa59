#pragma once

// The folder where the window keeps init.txt. On Linux it is the current directory, or the
// config folder with --in-config-dir (as the desktop entry starts it). On Windows it is always
// %APPDATA%\Varnel2, where a user may write (the program's own folder under Program Files is
// not writable); an init.txt in the folder the program was started in is read once, as a
// first-run import, while that folder has none of its own.

#include <string>

namespace varnel2 {

struct SettingsFolder {
  // The file to read at start instead of init.txt; empty: init.txt.
  std::string first_run_file;
};

// Makes the settings folder the current directory. False, with *error set, when it cannot be
// made or entered: the window then keeps the settings of the directory it was started in.
bool EnterSettingsFolder(bool in_config_dir, SettingsFolder* folder, std::string* error);

}  // namespace varnel2
