#pragma once

// The window program's command line: its own options, and the toolkit's standard ones, which
// go on to the toolkit; anything else is refused before a window is made.

#include <optional>
#include <string>
#include <vector>

#include "common/reference.h"

namespace varnel2 {

struct WindowOptions {
  bool help = false;
  bool version = false;
  bool in_config_dir = false;
  // --link sim: the virtual module behind every link button, with a window of its own.
  bool virtual_module = false;
  // --reference HZ or --ppm PPM: the module's reference for this run, over the reference
  // file's; nullopt when neither is given.
  std::optional<Reference> reference;
  // --serve [ADDR:]PORT: the rigctld server in the window, at this address (ADDR:PORT form,
  // remote::ListenText); empty without it.
  std::string serve;
  // Qt's -platform or -display is given: it names the display, whatever the environment says.
  bool platform_given = false;
  // Why the arguments are refused ("unknown option "--bogus"; ..."); empty when they are not.
  std::string error;
};

// The arguments after the program's name. --help and --version win over anything after them,
// as they always have.
WindowOptions ParseWindowOptions(const std::vector<std::string>& arguments);

// The help's first lines, which also follow a refusal.
extern const char kWindowUsage[];

// The help text, usage first. Both differ by system (window_help_<platform>.cpp).
std::string WindowHelp();

// The options both systems' help gives alike, from --link sim to Qt's own (window_help.cpp).
extern const char kWindowSharedOptions[];

// Whether --in-config-dir is an option here: on Windows the settings are always in
// %APPDATA%\Varnel2, and it is refused as unknown.
extern const bool kConfigDirOption;

}  // namespace varnel2
