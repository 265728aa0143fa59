#pragma once

// What the settings and start-up tests share: a fresh current directory per test, real files
// in it, and a window built over recording seams below the bus.

#include <gtest/gtest.h>

#include <QDir>
#include <QPushButton>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

#include "bus/bus.h"
#include "bus/link_stack.h"
#include "common/settings_file.h"
#include "link/d2xx_unit.h"
#include "link/rscom.h"
#include "support/fakes.h"
#include "synth/pll.h"
#include "ui/link_guarded_dialog.h"
#include "ui/recorded_window_rig.h"
#include "ui/scratch_directory.h"
#include "ui/tform1.h"

namespace varnel2::testing {

inline void WriteFile(const std::string& name, std::string_view bytes) {
  std::ofstream out(name, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(out.good()) << name;
}

inline std::string ReadFile(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The eleven lines of a settings file with CR LF.
inline std::string SettingsText(std::initializer_list<std::string_view> lines) {
  std::string text;
  for (std::string_view line : lines) {
    text += line;
    text += "\r\n";
  }
  return text;
}

// What a save right after a start without a file writes: the window's designed values.
inline const std::string kDefaultSettingsFile =
    SettingsText({"30", "30000", "549", "3995", "6075", "6095", "15440", "6063", "12", "127", "1"});

// Everything below the bus records into one log (port calls, adapter calls, adapter dialogs,
// sleeps), so the order across seams can be checked. Each programming sleeps 10 ms exactly
// once, so the sleeps count the programming attempts.
struct WindowRig {
  WindowRig() { counter.step = 1000; }

  TForm1& Start() {
    form = std::make_unique<TForm1>(
        FormServices{rscom, bus, sleeper, exception_box, chooser,
                     settings_files != nullptr ? *settings_files : SystemSettingsFileSystem(),
                     first_run_settings});
    return *form;
  }

  int ProgrammingCount() const { return static_cast<int>(sleeper.sleeps.size()); }

  CallLog log;
  RecordingSerialPort port{&log};
  ScriptedTickCounter counter;
  FakeFtdiLibrary ftdi{&log};
  RecordingErrorDialog adapter_dialog{&log};
  RecordingErrorDialog exception_box;
  RecordingSleeper sleeper{&log};
  NoImageChooser chooser;
  // As the window's services wire it: held back while the link number is no link.
  LinkGuardedDialog guarded_adapter_dialog{adapter_dialog, [this] { return bus.LinkMode; }};
  LinkStack link{port, counter, ftdi, guarded_adapter_dialog};
  Rscom& rscom = link.rscom;
  D2xxUnit& adapter = link.adapter;
  Bus& bus = link.bus;
  // The real file system unless a test sets its own before Start.
  SettingsFileSystem* settings_files = nullptr;
  // The settings file read at start instead of init.txt, when a test sets one.
  std::string first_run_settings;
  std::unique_ptr<TForm1> form;
};

// The PLL settings the search gives for a setting, and a check that two are the same.
inline SynthSettings SettingsFor(int32_t setting) {
  SynthSettings settings;
  FindPllSettings(settings, setting);
  return settings;
}

inline void ExpectSameSettings(const SynthSettings& got, const SynthSettings& want) {
  EXPECT_EQ(got.PostDivider, want.PostDivider);
  EXPECT_EQ(got.PValue, want.PValue);
  EXPECT_EQ(got.QValue, want.QValue);
}

// The window's start-up over settings files in a fresh current directory.
class StartupTest : public ::testing::Test {
 protected:
  ScratchDirectory directory_;
  WindowRig rig_;
};

// Eleven lines to save, with an empty one, bytes above 0x7F and a minus sign.
inline const SettingsLines kSomeLines = {"a b", "",  "\xE4\xDF", "4",  "5", "6",
                                         "7",   "8", "-9",       "10", "11"};

// Settings files in a fresh current directory.
class SettingsFileTest : public ::testing::Test {
 protected:
  ScratchDirectory directory_;
};

// The window over a settings file in a fresh current directory.
class WindowSettingsTest : public ::testing::Test {
 protected:
  ScratchDirectory directory_;
  WindowRig rig_;
};

}  // namespace varnel2::testing
