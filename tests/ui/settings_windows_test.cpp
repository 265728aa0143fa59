// The settings on Windows: the folder under the roaming application data and the first-run
// import from the folder the program was started in; device names that are no settings file;
// a file that another program holds open.

#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>

#include "common/settings_file.h"
#include "common/windows_files.h"
#include "link/scoped_env.h"
#include "ui/settings_folder.h"
#include "ui/settings_rig.h"

namespace varnel2::testing {
namespace {

// A scratch folder holding the folder the program is started in and the application data.
class SettingsFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(std::filesystem::create_directory("start"));
    ASSERT_TRUE(std::filesystem::create_directory("appdata"));
    appdata_.emplace("APPDATA", directory_.FilePath("appdata"));
    ASSERT_TRUE(SetCurrentDirectoryA(directory_.FilePath("start").c_str()));
  }
  std::string Current() const { return std::filesystem::current_path().string(); }
  std::string Settings() const { return directory_.FilePath("appdata/Varnel2"); }

  ScratchDirectory directory_;
  std::optional<ScopedEnv> appdata_;
};

TEST_F(SettingsFolderTest, TheFolderIsMadeAndEnteredAndAnInitTxtBesideTheStartIsImported) {
  WriteFile("init.txt", kDefaultSettingsFile);
  SettingsFolder folder;
  std::string error;
  ASSERT_TRUE(EnterSettingsFolder(false, &folder, &error)) << error;
  EXPECT_TRUE(std::filesystem::equivalent(Current(), Settings()));
  EXPECT_TRUE(
      std::filesystem::equivalent(folder.first_run_file, directory_.FilePath("start/init.txt")));
  // Nothing was copied: the import is only read.
  EXPECT_FALSE(std::filesystem::exists(Settings() + "/init.txt"));
}

TEST_F(SettingsFolderTest, TheFoldersOwnSettingsWinAndNoImportWithoutAFile) {
  ASSERT_TRUE(std::filesystem::create_directory(Settings()));
  WriteFile(Settings() + "/init.txt", kDefaultSettingsFile);
  WriteFile("init.txt", "other\r\n");
  SettingsFolder folder;
  std::string error;
  ASSERT_TRUE(EnterSettingsFolder(false, &folder, &error)) << error;
  EXPECT_EQ(folder.first_run_file, "");

  // A start folder without a settings file imports nothing either.
  std::filesystem::remove(Settings() + "/init.txt");
  ASSERT_TRUE(SetCurrentDirectoryA(directory_.FilePath("appdata").c_str()));
  ASSERT_TRUE(EnterSettingsFolder(false, &folder, &error)) << error;
  EXPECT_EQ(folder.first_run_file, "");
}

TEST_F(SettingsFolderTest, AFolderThatCannotBeMadeIsAnErrorAndTheStartFolderStays) {
  WriteFile(directory_.FilePath("appdata-file"), "not a folder");
  ScopedEnv appdata("APPDATA", directory_.FilePath("appdata-file"));
  SettingsFolder folder;
  std::string error;
  EXPECT_FALSE(EnterSettingsFolder(false, &folder, &error));
  EXPECT_NE(error.find("cannot create"), std::string::npos) << error;
  EXPECT_TRUE(std::filesystem::equivalent(Current(), directory_.FilePath("start")));
}

// A device name opens a device on Windows, with or without a folder before it: NUL is no
// settings file, as /dev/null is not on Linux, and the start goes on as without a file.
TEST_F(WindowSettingsTest, ADeviceNameIsNoSettingsFile) {
  for (const char* name : {"NUL", "nul.txt"}) {
    SCOPED_TRACE(name);
    SettingsFileReader reader;
    EXPECT_FALSE(reader.Open(name));
  }
  rig_.first_run_settings = "NUL";
  TForm1& form = rig_.Start();
  EXPECT_EQ(form.Edit6->Text(), "30");
  EXPECT_EQ(form.ScrollBar1->Position(), 6063);
  EXPECT_TRUE(rig_.exception_box.messages.empty());
}

// Another program holds init.txt open without letting it be replaced: the save must not pass
// for one; the old file stays whole and no new file is left beside it.
TEST_F(SettingsFileTest, AFileHeldOpenByAnotherProgramIsReportedAndKept) {
  WriteFile(kSettingsFileName, "old");
  const HANDLE held = CreateFileA(kSettingsFileName, GENERIC_READ, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  try {
    SaveSettingsFile(kSettingsFileName, kSomeLines);
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()).rfind("Could not write \"init.txt\": ", 0), 0u) << e.what();
  }
  CloseHandle(held);
  EXPECT_EQ(ReadFile(kSettingsFileName), "old");
  EXPECT_EQ(directory_.Entries(), QStringList{kSettingsFileName});
  // Once it is let go, the save goes through.
  EXPECT_EQ(SaveSettingsFile(kSettingsFileName, kSomeLines), SaveOutcome::kSaved);
  EXPECT_EQ(ReadFile(kSettingsFileName), BuildSettingsFileContent(kSomeLines));
}

// A user's folders and a start folder outside the ANSI code page (C:\Users\Дмитрий): the
// settings folder is made and entered there, and the import found beside the start, whatever
// script the names are in.
TEST_F(SettingsFileTest, FoldersOutsideTheCodePageKeepTheSettings) {
  const std::wstring base = WideName(directory_.Path());
  std::wstring old_appdata(32768, L'\0');
  old_appdata.resize(GetEnvironmentVariableW(L"APPDATA", old_appdata.data(),
                                             static_cast<DWORD>(old_appdata.size())));
  for (const std::string user : {"Дмитрий", "Ωmega", "画像"}) {
    SCOPED_TRACE(user);
    const std::wstring profile = base + L"\\" + WideName(user);
    const std::wstring start = profile + L"\\Documents";
    ASSERT_TRUE(std::filesystem::create_directories(std::filesystem::path(start)));
    ASSERT_TRUE(std::filesystem::create_directory(std::filesystem::path(profile + L"\\Roaming")));
    ASSERT_TRUE(SetEnvironmentVariableW(L"APPDATA", (profile + L"\\Roaming").c_str()));
    ASSERT_TRUE(SetCurrentDirectoryW(start.c_str()));
    std::ofstream(std::filesystem::path(start + L"\\init.txt"), std::ios::binary)
        << kDefaultSettingsFile;
    SettingsFolder folder;
    std::string error;
    ASSERT_TRUE(EnterSettingsFolder(false, &folder, &error)) << error;
    EXPECT_TRUE(std::filesystem::equivalent(std::filesystem::path(WideName(folder.first_run_file)),
                                            std::filesystem::path(start + L"\\init.txt")))
        << folder.first_run_file;
    EXPECT_TRUE(std::filesystem::equivalent(
        std::filesystem::current_path(), std::filesystem::path(profile + L"\\Roaming\\Varnel2")));
    SettingsFileReader reader;
    EXPECT_TRUE(reader.Open(folder.first_run_file));
    // Saved under its own name, into the folder of that name.
    const std::string saved = Utf8Name(profile) + "\\Roaming\\Varnel2\\" + kSettingsFileName;
    EXPECT_EQ(SaveSettingsFile(saved, kSomeLines), SaveOutcome::kSaved);
    EXPECT_EQ(SaveSettingsFile(saved, kSomeLines), SaveOutcome::kSaved);
    EXPECT_TRUE(std::filesystem::is_regular_file(
        std::filesystem::path(profile + L"\\Roaming\\Varnel2\\init.txt")));
    SetCurrentDirectoryW(base.c_str());
  }
  SetEnvironmentVariableW(L"APPDATA", old_appdata.empty() ? nullptr : old_appdata.c_str());
}

}  // namespace
}  // namespace varnel2::testing
