// Start-up on Linux: a folder or a FIFO as the settings file.

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include "support/fifo.h"
#include "ui/settings_rig.h"

namespace varnel2::testing {
namespace {

TEST_F(StartupTest, ReadErrorIsShownAndSkipsTheRestOfTheStartUp) {
  ASSERT_TRUE(std::filesystem::create_directory(kSettingsFileName));
  TForm1& form = rig_.Start();
  ASSERT_EQ(rig_.exception_box.messages.size(), 1u);
  EXPECT_NE(rig_.exception_box.messages[0].find(std::strerror(EISDIR)), std::string::npos)
      << rig_.exception_box.messages[0];
  // Only the slider's first attempt ran: no 255, no 6060 search, no final programming.
  EXPECT_EQ(rig_.bus.LineState, 0);
  ExpectSameSettings(form.Settings(), SettingsFor(6063));
  EXPECT_EQ(rig_.ProgrammingCount(), 1);
  EXPECT_EQ(form.Freq->text(), "6075 kHz");
  EXPECT_EQ(form.Edit6->Text(), "30");
  EXPECT_EQ(rig_.bus.LinkMode, 1);

  // The window still opens and works.
  form.show();
  EXPECT_TRUE(form.isVisible());
  form.ScrollBar1->SetPosition(7000);
  EXPECT_EQ(rig_.ProgrammingCount(), 2);
  ExpectSameSettings(form.Settings(), SettingsFor(7000));
}

// A settings file that is a FIFO could only be opened by waiting for a writer, so it counts
// as one that cannot be opened: the window comes up at once, as without a file.
TEST_F(StartupTest, FifoAsTheSettingsFileIsLikeNoFileAndNothingWaits) {
  FifoWithoutWriter fifo(kSettingsFileName);
  ASSERT_TRUE(fifo.created());
  TForm1& form = rig_.Start();
  EXPECT_FALSE(fifo.released_a_waiting_reader());
  EXPECT_TRUE(rig_.exception_box.messages.empty());
  EXPECT_EQ(form.Edit6->Text(), "30");
  EXPECT_EQ(form.Edit7->Text(), "30000");
  EXPECT_EQ(form.Edit5->Text(), "15440");
  EXPECT_EQ(form.ScrollBar1->Position(), 6063);
  EXPECT_EQ(form.ScrollBar3->Position(), 127);
  EXPECT_EQ(rig_.bus.LinkMode, 1);
  EXPECT_EQ(rig_.bus.LineState, 255);
  EXPECT_EQ(rig_.ProgrammingCount(), 2);
  ExpectSameSettings(form.Settings(), SettingsFor(6060));
}

}  // namespace
}  // namespace varnel2::testing
