// The DLL's settings as the host stores them, and what it takes from the window's init.txt.

#include "extio/extio_settings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace varnel2::extio {
namespace {

TEST(ExtioLinkTest, NamesAreReadInAnyCaseAndWrittenBackInOneForm) {
  struct Case {
    const char* text;
    const char* written;  // nullptr: refused
    int32_t link_mode;
    const char* record = "";  // the name its record is kept under
  };
  for (const Case& c : {
           Case{"COM1", "COM1", 1, "COM1"},
           Case{"COM10", "COM10", 1, "COM10"},
           Case{"com14", "COM14", 1, "\\\\.\\COM14"},
           Case{"COM255", "COM255", 1, "\\\\.\\COM255"},
           Case{"\\\\.\\COM14", "COM14", 1, "\\\\.\\COM14"},
           Case{"COM14:", "COM14", 1, "\\\\.\\COM14"},
           Case{"UM232R", "um232r", 11, "um232r"},
           Case{"um232r:A5XK3RJT", "um232r:A5XK3RJT", 11, "um232r:A5XK3RJT"},
           Case{"usb-ftdi", "usb-ftdi", 12, "usb-ftdi"},
           Case{"USB-FTDI:FT0042", "usb-ftdi:FT0042", 12, "usb-ftdi:FT0042"},
           Case{"sim", "sim", 11, ""},
           Case{"COM0", nullptr, 0},
           Case{"COM256", nullptr, 0},
           Case{"COM014", nullptr, 0},
           Case{"COM", nullptr, 0},
           Case{"COM1x", nullptr, 0},
           Case{"\\\\.\\um232r", nullptr, 0},
           Case{"um232r:", nullptr, 0},
           Case{"um232r:A B", nullptr, 0},
           Case{"/dev/ttyUSB0", nullptr, 0},
           Case{"", nullptr, 0},
       }) {
    SCOPED_TRACE(c.text);
    const std::optional<ExtioLink> link = ParseExtioLink(c.text);
    if (c.written == nullptr) {
      EXPECT_FALSE(link.has_value());
      continue;
    }
    ASSERT_TRUE(link.has_value());
    EXPECT_EQ(LinkText(*link), c.written);
    EXPECT_EQ(LinkModeOf(*link), c.link_mode);
    EXPECT_EQ(ParseExtioLink(LinkText(*link)), link) << "read back as written";
    // COM1..COM10 as the window's buttons; the virtual module is the DLL's own.
    EXPECT_EQ(RecordName(*link), c.record);
  }
  EXPECT_EQ(SerialDeviceName(14), "\\\\.\\COM14");
}

TEST(ExtioSettingsTest, TheHostsListGivesEverySettingAndTakesItBack) {
  ExtioSettings settings;
  const char* values[kSettingCount] = {"usb-ftdi:FT0042", "200", "-7", "4600", "10000050.500"};
  for (int i = 0; i < kSettingCount; ++i) {
    std::string error;
    EXPECT_TRUE(SetSetting(settings, i, values[i], &error)) << i << ": " << error;
  }
  for (int i = 0; i < kSettingCount; ++i) {
    std::string description, value;
    ASSERT_TRUE(GetSetting(settings, i, &description, &value));
    EXPECT_FALSE(description.empty());
    EXPECT_EQ(value, values[i]);
  }
  std::string description, value;
  EXPECT_FALSE(GetSetting(settings, kSettingCount, &description, &value));
  EXPECT_TRUE(settings.link_stored && settings.trim_stored && settings.offset_stored);
  std::string error;
  ASSERT_TRUE(SetSetting(settings, 4, "+5 ppm", &error)) << error;
  ASSERT_TRUE(GetSetting(settings, 4, &description, &value));
  EXPECT_EQ(value, "10000050.000");
  ASSERT_TRUE(SetSetting(settings, 4, "", &error));
  EXPECT_FALSE(settings.reference.has_value()) << "empty: the reference file's again";
  EXPECT_EQ(LowestLoHz(settings), 13000);
  EXPECT_EQ(HighestLoHz(settings), 29993000);
}

TEST(ExtioSettingsTest, AValueNotUnderstoodChangesNothingAndSaysWhy) {
  struct Case {
    int index;
    const char* value;
    const char* named;
  };
  for (const Case& c :
       {Case{0, "COM0", "COM0"}, Case{1, "256", "256"}, Case{1, "-1", "-1"}, Case{1, "12a", "12a"},
        Case{2, "21", "21"}, Case{2, "-21", "-21"}, Case{2, "", "offset"},
        Case{3, "65536", "65536"}, Case{5, "1", "5"}, Case{4, "12000000", "12000000"},
        Case{4, "+2000 ppm", "2000"}, Case{4, "ten", "ten"}, Case{-2, "1", "-2"}}) {
    SCOPED_TRACE(std::to_string(c.index) + " " + c.value);
    ExtioSettings settings;
    const ExtioSettings before = settings;
    std::string error;
    EXPECT_FALSE(SetSetting(settings, c.index, c.value, &error));
    EXPECT_NE(error.find(c.named), std::string::npos) << error;
    EXPECT_EQ(settings.link, before.link);
    EXPECT_EQ(settings.trim, before.trim);
    EXPECT_EQ(settings.offset_khz, before.offset_khz);
    EXPECT_EQ(settings.owner_port, before.owner_port);
    EXPECT_EQ(settings.reference, before.reference);
    EXPECT_FALSE(settings.link_stored || settings.trim_stored || settings.offset_stored);
  }
}

class WindowSettingsTest : public ::testing::Test {
 protected:
  std::string Write(const std::string& content) {
    // A name of this test's own: ctest runs the tests of this fixture at the same time.
    const std::string name = std::string("extio-init-") +
                             ::testing::UnitTest::GetInstance()->current_test_info()->name() +
                             ".txt";
    const std::string path = (std::filesystem::path(::testing::TempDir()) / name).string();
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }
};

TEST_F(WindowSettingsTest, WhatTheHostHasNotStoredComesFromTheWindowsFile) {
  struct Case {
    const char* content;
    const char* link;
    int trim;
    int offset;
  };
  for (const Case& c : {
           Case{"30\r\n30000\r\n549\r\n3995\r\n6075\r\n6095\r\n15440\r\n6063\r\n-3\r\n90\r\n7\r\n",
                "COM7", 90, -3},
           Case{"\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n5\r\n127\r\n11\r\n", "um232r", 127, 5},
           Case{"\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n0\r\n0\r\n12", "usb-ftdi", 0, 0},
           // A link number that names no link, a trim or offset outside the sliders: defaults.
           Case{"\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n99\r\n300\r\n13\r\n", "COM1", 127, 0},
           // 0x1A ends the file before the link.
           Case{"\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n2\r\n100\r\n\x1A"
                "11\r\n",
                "COM1", 100, 2},
       }) {
    SCOPED_TRACE(c.content);
    ExtioSettings settings;
    TakeWindowSettings(settings, Write(c.content));
    EXPECT_EQ(LinkText(settings.link), c.link);
    EXPECT_EQ(settings.trim, c.trim);
    EXPECT_EQ(settings.offset_khz, c.offset);
  }
}

TEST_F(WindowSettingsTest, StoredSettingsWinOverTheWindowsAndAMissingFileChangesNothing) {
  ExtioSettings settings;
  std::string error;
  ASSERT_TRUE(SetSetting(settings, 0, "COM14", &error));
  ASSERT_TRUE(SetSetting(settings, 1, "10", &error));
  ASSERT_TRUE(SetSetting(settings, 2, "4", &error));
  TakeWindowSettings(settings, Write("\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n-3\r\n90\r\n12\r\n"));
  EXPECT_EQ(LinkText(settings.link), "COM14");
  EXPECT_EQ(settings.trim, 10);
  EXPECT_EQ(settings.offset_khz, 4);

  ExtioSettings fresh;
  TakeWindowSettings(fresh,
                     (std::filesystem::path(::testing::TempDir()) / "none" / "init.txt").string());
  EXPECT_EQ(LinkText(fresh.link), "COM1");
  EXPECT_EQ(fresh.trim, 127);
  EXPECT_EQ(fresh.offset_khz, 0);
}

TEST_F(WindowSettingsTest, AFileThatIsThereButCannotBeReadIsNamedAndMissingOneIsNoNews) {
  const std::filesystem::path folder =
      std::filesystem::path(::testing::TempDir()) / "extio-init-folder" / "init.txt";
  std::filesystem::create_directories(folder);
  ExtioSettings settings;
  const std::string warning = TakeWindowSettings(settings, folder.string());
  // Appended piece by piece: g++ 12 warns falsely on "\"" + std::string(...).
  std::string quoted(1, '"');
  quoted.append(folder.string()).append(1, '"');
  EXPECT_NE(warning.find(quoted), std::string::npos) << warning;
  EXPECT_NE(warning.find("the link, trim and offset are the defaults"), std::string::npos)
      << warning;
  EXPECT_EQ(LinkText(settings.link), "COM1");
  EXPECT_EQ(TakeWindowSettings(settings, (folder.parent_path() / "none.txt").string()), "");
}

}  // namespace
}  // namespace varnel2::extio
