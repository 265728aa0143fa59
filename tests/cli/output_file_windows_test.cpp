// The files frame --vcd writes on Windows: a file on a disk replaced in one step, a device name
// written in place, a read-only file refused and kept, a hard-linked one written in place.

#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "cli/output_file.h"

namespace varnel2::cli {
namespace {

namespace fs = std::filesystem;

class OutputFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ =
        fs::temp_directory_path() / ("varnel2-output-" + std::to_string(GetCurrentProcessId()));
    fs::remove_all(folder_);
    ASSERT_TRUE(fs::create_directory(folder_));
  }
  void TearDown() override {
    SetFileAttributesA(File().c_str(), FILE_ATTRIBUTE_NORMAL);
    fs::remove_all(folder_);
  }
  std::string File() const { return (folder_ / "bus.vcd").string(); }
  std::string Read() const {
    std::ifstream in(File(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  size_t Entries() const {
    return static_cast<size_t>(std::distance(fs::directory_iterator(folder_), {}));
  }
  fs::path folder_;
};

TEST_F(OutputFileTest, AFileIsWrittenAndReplacedWholeWithNothingLeftBeside) {
  EXPECT_EQ(WriteOutputFile(File(), "first\n"), "");
  EXPECT_EQ(Read(), "first\n");
  EXPECT_EQ(WriteOutputFile(File(), "second, longer\n"), "");
  EXPECT_EQ(Read(), "second, longer\n");
  EXPECT_EQ(Entries(), 1u);
}

TEST_F(OutputFileTest, AReadOnlyFileIsRefusedAndKept) {
  ASSERT_EQ(WriteOutputFile(File(), "kept\n"), "");
  ASSERT_TRUE(SetFileAttributesA(File().c_str(), FILE_ATTRIBUTE_READONLY));
  const std::string failure = WriteOutputFile(File(), "lost\n");
  EXPECT_EQ(failure, "cannot open \"" + File() + "\": Permission denied");
  EXPECT_EQ(Read(), "kept\n");
  EXPECT_EQ(Entries(), 1u);
}

TEST_F(OutputFileTest, AHardLinkedFileIsWrittenInPlaceSoThatEveryNameSeesIt) {
  ASSERT_EQ(WriteOutputFile(File(), "old\n"), "");
  const std::string other = (folder_ / "other-name.vcd").string();
  ASSERT_TRUE(CreateHardLinkA(other.c_str(), File().c_str(), nullptr));
  EXPECT_EQ(WriteOutputFile(File(), "new\n"), "");
  std::ifstream in(other, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()),
            "new\n");
  EXPECT_EQ(Entries(), 2u);
}

TEST_F(OutputFileTest, AFolderIsRefusedAndADeviceNameWrittenInPlace) {
  const std::string failure = WriteOutputFile(folder_.string(), "x");
  EXPECT_NE(failure.find("Is a directory"), std::string::npos) << failure;
  EXPECT_EQ(WriteOutputFile("NUL", "into nothing\n"), "");
  EXPECT_EQ(Entries(), 0u);
}

}  // namespace
}  // namespace varnel2::cli
