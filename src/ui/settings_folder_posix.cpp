/*
 * Enters the config directory only when asked to; otherwise succeeds and leaves *error untouched.
 */
#include "ui/desktop_services.h"
#include "ui/settings_folder.h"

namespace varnel2 {

bool EnterSettingsFolder(bool in_config_dir, SettingsFolder* folder, std::string* error) {
  folder->first_run_file.clear();
  return !in_config_dir || EnterConfigDirectory(error);
}

}  // namespace varnel2
