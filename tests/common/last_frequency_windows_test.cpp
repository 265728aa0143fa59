// The last frequency of each link on Windows: kept under %LOCALAPPDATA%\Varnel2, replaced whole,
// under names that are no device of Windows'.

#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "common/last_frequency.h"
#include "common/user_folders.h"
#include "link/scoped_env.h"

namespace varnel2 {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;

TEST(LastFrequencyWindowsTest, KeptUnderLocalAppDataEachLinkReplacedWhole) {
  const fs::path folder =
      fs::temp_directory_path() / ("varnel2-state-" + std::to_string(GetCurrentProcessId()));
  fs::remove_all(folder);
  ASSERT_TRUE(fs::create_directories(folder));
  {
    ScopedEnv local("LOCALAPPDATA", folder.string());
    EXPECT_EQ(StateDirectory(), folder.string() + "\\Varnel2");
    std::string error;
    // A serial number's colon is no part of a Windows file name: it is written as %3A.
    ASSERT_TRUE(
        WriteLinkRecord("um232r:A5XK3RJT", {LastFrequency{7074, 7074000}, std::nullopt}, &error))
        << error;
    ASSERT_TRUE(
        WriteLinkRecord("um232r:A5XK3RJT", {LastFrequency{14074, 14074074}, std::nullopt}, &error))
        << error;
    ASSERT_TRUE(WriteLinkRecord("COM3", {LastFrequency{6060, 6060000}, std::nullopt}, &error))
        << error;
    std::string warning;
    EXPECT_EQ(ReadLastFrequency("um232r:A5XK3RJT", &warning), (LastFrequency{14074, 14074074}));
    EXPECT_EQ(ReadLastFrequency("COM3", &warning), (LastFrequency{6060, 6060000}));
    EXPECT_EQ(warning, "");
    size_t files = 0;
    for (const auto& entry : fs::directory_iterator(folder / "Varnel2" / "last-frequency")) {
      // COM3 alone would name the port itself.
      EXPECT_TRUE(entry.path().filename() == "um232r%3AA5XK3RJT" ||
                  entry.path().filename() == "%43OM3")
          << entry.path().string();
      ++files;
    }
    EXPECT_EQ(files, 2u);
  }
  fs::remove_all(folder);
}

// COM3 mapped to COM14 in the ports file, COM14 itself and \\.\COM14 are one port under three
// names, each with a record of its own: a watch on one sees the others written, and its own
// writes, a file being written and the virtual module's records are no news.
TEST(LastFrequencyWindowsTest, AWatchSeesTheOtherNamesOfAPort) {
  const fs::path folder =
      fs::temp_directory_path() / ("varnel2-names-" + std::to_string(GetCurrentProcessId()));
  fs::remove_all(folder);
  ASSERT_TRUE(fs::create_directories(folder));
  {
    ScopedEnv local("LOCALAPPDATA", folder.string());
    const LinkRecord record{LastFrequency{7074, 7074000}, std::nullopt};
    std::string error;
    LinkRecordWatch watch("COM3");
    EXPECT_FALSE(watch.OthersChanged());
    ASSERT_TRUE(watch.Write(record, &error)) << error;
    EXPECT_FALSE(watch.OthersChanged());
    for (const char* other : {"COM14", "\\\\.\\COM14", "\\\\.\\COM14", "um232r"}) {
      SCOPED_TRACE(other);
      EXPECT_TRUE(MayBeOneModule("COM3", other));
      ASSERT_TRUE(WriteLinkRecord(other, record, &error)) << error;
      EXPECT_TRUE(watch.OthersChanged());
      EXPECT_FALSE(watch.OthersChanged());
    }
    ASSERT_TRUE(WriteLinkRecord("sim-serial", record, &error)) << error;
    std::ofstream(folder / "Varnel2" / "last-frequency" / ".varnel2-tmp-x") << "x";
    EXPECT_FALSE(watch.OthersChanged());
    ASSERT_TRUE(watch.Write(record, &error)) << error;
    EXPECT_FALSE(watch.OthersChanged());
  }
  fs::remove_all(folder);
}

}  // namespace
}  // namespace varnel2
