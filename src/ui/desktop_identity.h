#pragma once

// How the window presents itself to the desktop: the names that let a dock match it to its
// menu entry, its icon, and the command to advise when there is no display.

#include <QIcon>
#include <string>

namespace varnel2 {

// The desktop entry's name without ".desktop", which is also the icon's name in the theme.
inline constexpr char kDesktopFileName[] = "io.github.varnel2.Varnel2";
// The application name: the window's class on X11, which the entry's StartupWMClass names.
inline constexpr char kApplicationName[] = "varnel2";

// The icon the theme installs for the entry, else the copy built into the program (a build
// tree has no installed icon).
QIcon WindowIcon();

// Names the application as the desktop entry does and gives its windows the icon. Call after
// the QApplication is made.
void SetDesktopIdentity();

// The command line that starts this program again, for advice such as "xvfb-run COMMAND":
// the bare name when `argv0` was found through `path_variable` (PATH) or names the same file
// as the first program of that name found there, else `argv0` as it was given, quoted for a
// shell where needed.
std::string CommandToRunAgain(const std::string& argv0, const char* path_variable);

}  // namespace varnel2
