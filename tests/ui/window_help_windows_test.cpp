// The window's help on Windows: its settings in %APPDATA%\Varnel2, COM ports through the
// ports file there, no option or folder of Linux's.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui/window_options.h"

namespace varnel2 {
namespace {

TEST(WindowHelpWindowsTest, SpeaksOfWindowsThingsOnly) {
  const std::string help = WindowHelp();
  // The words of Linux's alone that every Windows help text is held to, and the window's own.
  std::vector<std::string> linux_words = {
#include "linux_only_words.inc"
  };
  linux_words.insert(linux_words.end(), {"current directory", "desktop menu"});
  EXPECT_GE(linux_words.size(), 10u);
  for (const std::string& word : linux_words) {
    EXPECT_EQ(help.find(word), std::string::npos) << word << " in:\n" << help;
  }
  for (const char* word : {"%APPDATA%\\Varnel2", "COM3=COM14", "FTD2XX.DLL", "Device Manager"}) {
    EXPECT_NE(help.find(word), std::string::npos) << word << " missing in:\n" << help;
  }
  EXPECT_NE(ParseWindowOptions({"--in-config-dir"}).error, "");
}

}  // namespace
}  // namespace varnel2
