// The settings file: its line rules, the byte-wise reader, the safe save, and loading and
// saving through the window with real files in a fresh current directory. What only Linux
// files can do (links, modes, devices, FIFOs, mounts, file size limits) is in
// settings_posix_test.cpp.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QTest>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <vector>

#include "common/settings_file.h"
#include "synth/pll.h"
#include "ui/settings_rig.h"

namespace varnel2::testing {
namespace {

// ---- Line rules ------------------------------------------------------------------------

struct LineCase {
  const char* name;
  std::string bytes;
  std::vector<std::string> lines;  // the rest of the eleven are empty
};
void PrintTo(const LineCase& c, std::ostream* out) { *out << c.name; }

class LineRulesTest : public ::testing::TestWithParam<LineCase> {};

TEST_P(LineRulesTest, SplitsAsTheFileFormatSays) {
  const LineCase& c = GetParam();
  SettingsLines expected;
  for (size_t i = 0; i < c.lines.size(); ++i) expected[i] = c.lines[i];
  EXPECT_EQ(ReadSettingsLines(c.bytes), expected);
}

std::string Numbered(int from, int to) {
  std::string text;
  for (int i = from; i <= to; ++i) text += std::to_string(i) + "\r\n";
  return text;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LineRulesTest,
    ::testing::Values(LineCase{"CrLf", "30\r\n30000\r\n549\r\n", {"30", "30000", "549"}},
                      LineCase{"LfOnlyIsOneLine", "30\n30000\n549\n", {"30\n30000\n549\n"}},
                      LineCase{"LoneCr", "a\rb\r\rc", {"a", "b", "", "c"}},
                      LineCase{"CrCrLf", "a\r\r\nb", {"a", "", "b"}},
                      LineCase{"OnlyOneLfBelongsToTheLineEnd", "a\r\n\nb\r\n", {"a", "\nb"}},
                      LineCase{"LfBeforeCrIsText", "a\n\rb", {"a\n", "b"}},
                      LineCase{"EofByteEndsTheFile",
                               "a\r\nb\x1A"
                               "c\r\nd\r\n",
                               {"a", "b"}},
                      LineCase{"EofByteRightAfterCr", "a\r\x1A\nb\r\n", {"a"}},
                      LineCase{"NoFinalLineEnd", "a\r\nb", {"a", "b"}}, LineCase{"Empty", "", {}},
                      LineCase{"FewerLines", "1\r\n2\r\n", {"1", "2"}},
                      LineCase{"NothingBehindLineEleven",
                               Numbered(1, 14),
                               {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11"}},
                      LineCase{"ArbitraryBytes",
                               std::string("\0\xFF\xE4 x\t\x7F", 7) + "\r\n\x80",
                               {std::string("\0\xFF\xE4 x\t\x7F", 7), "\x80"}}),
    [](const ::testing::TestParamInfo<LineCase>& info) { return info.param.name; });

TEST(LineReaderTest, ReadsNoByteBehindTheLinesAskedFor) {
  const std::string bytes = Numbered(1, 12);
  size_t pulled = 0;
  SettingsLineReader reader([&]() -> std::optional<uint8_t> {
    if (pulled >= bytes.size()) return std::nullopt;
    return static_cast<uint8_t>(bytes[pulled++]);
  });
  for (int i = 1; i <= kSettingsLineCount; ++i) EXPECT_EQ(reader.ReadLine(), std::to_string(i));
  // Line 11 ends at its CR; not even the LF behind it has been read.
  EXPECT_EQ(pulled, bytes.find("11\r") + 3);
}

TEST(LineReaderTest, ReadErrorLeavesTheLinesBeforeItRead) {
  const std::string bytes = "a\r\nb\r\nc";
  size_t pulled = 0;
  SettingsLineReader reader([&]() -> std::optional<uint8_t> {
    if (pulled >= bytes.size()) throw std::runtime_error("device failed");
    return static_cast<uint8_t>(bytes[pulled++]);
  });
  EXPECT_EQ(reader.ReadLine(), "a");
  EXPECT_EQ(reader.ReadLine(), "b");
  EXPECT_THROW(reader.ReadLine(), std::runtime_error);
}

TEST(LineReaderTest, AnyBytesGiveLinesWithoutLineEndsAndLinesRoundTrip) {
  std::mt19937 random(20240611);
  for (int round = 0; round < 2000; ++round) {
    std::string bytes(random() % 64, '\0');
    // Bias towards the bytes the rules care about.
    for (char& b : bytes) {
      const uint32_t pick = random() % 8;
      b = pick == 0 ? '\r' : pick == 1 ? '\n' : pick == 2 ? '\x1A' : static_cast<char>(random());
    }
    const SettingsLines lines = ReadSettingsLines(bytes);
    for (const std::string& line : lines) {
      EXPECT_EQ(line.find('\r'), std::string::npos);
      EXPECT_EQ(line.find('\x1A'), std::string::npos);
    }
    // What is written is read back as it was.
    EXPECT_EQ(ReadSettingsLines(BuildSettingsFileContent(lines)), lines);
  }
}

// ---- Files -----------------------------------------------------------------------------

TEST_F(SettingsFileTest, MissingFileDoesNotOpen) {
  SettingsFileReader reader;
  EXPECT_FALSE(reader.Open(kSettingsFileName));
}

TEST_F(SettingsFileTest, ReadsARealFileByteWise) {
  WriteFile(kSettingsFileName, "lo\r\nhi\n\r\n\xE4\r\n");
  SettingsFileReader reader;
  ASSERT_TRUE(reader.Open(kSettingsFileName));
  EXPECT_EQ(reader.ReadLine(), "lo");
  EXPECT_EQ(reader.ReadLine(), "hi\n");
  EXPECT_EQ(reader.ReadLine(), "\xE4");
  EXPECT_EQ(reader.ReadLine(), "");
  EXPECT_NO_THROW(reader.Close());
}

TEST_F(SettingsFileTest, SaveWritesElevenCrLfLinesAndLeavesNothingElse) {
  ASSERT_EQ(SaveSettingsFile(kSettingsFileName, kSomeLines), SaveOutcome::kSaved);
  EXPECT_EQ(ReadFile(kSettingsFileName),
            "a b\r\n\r\n\xE4\xDF\r\n4\r\n5\r\n6\r\n7\r\n8\r\n-9\r\n10\r\n11\r\n");
  EXPECT_EQ(directory_.Entries(), QStringList{kSettingsFileName});
}

TEST_F(SettingsFileTest, FileThatCannotBeReplacedIsLeftAlone) {
  // A read-only file (refused even for a user whom the system would let write) and a
  // directory of that name.
  WriteFile(kSettingsFileName, "old");
  ASSERT_EQ(::chmod(kSettingsFileName, 0444), 0);
  EXPECT_EQ(SaveSettingsFile(kSettingsFileName, kSomeLines), SaveOutcome::kNotSaved);
  EXPECT_EQ(ReadFile(kSettingsFileName), "old");

  ASSERT_TRUE(std::filesystem::create_directory("sub"));
  ASSERT_TRUE(std::filesystem::create_directory("sub/init.txt"));
  EXPECT_EQ(SaveSettingsFile("sub/init.txt", kSomeLines), SaveOutcome::kNotSaved);
  EXPECT_TRUE(std::filesystem::is_directory("sub/init.txt"));
  EXPECT_EQ(directory_.Entries(), (QStringList{kSettingsFileName, "sub"}));
}

// The rename that ends a save, made to fail as the test says.
class FailingRename : public SettingsFileSystem {
 public:
  explicit FailingRename(int error) : error_(error) {}
  int Rename(const std::string& /*from*/, const std::string& /*to*/) override {
    ++calls;
    return error_;
  }
  int calls = 0;

 private:
  int error_;
};

// The last step failing must not pass for a save: the old file stays and the error is raised,
// as for a failed write. Only a refusal to replace the file is the quiet "cannot be replaced".
TEST_F(SettingsFileTest, FailedRenameKeepsTheOldFileAndThrows) {
  WriteFile(kSettingsFileName, "old");
  for (const int error : {EIO, ENOSPC, EXDEV, EBUSY, EROFS}) {
    SCOPED_TRACE(std::strerror(error));
    FailingRename files(error);
    try {
      SaveSettingsFile(kSettingsFileName, kSomeLines, files);
      ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()),
                std::string("Could not write \"init.txt\": ") + std::strerror(error));
    }
    EXPECT_EQ(files.calls, 1);
    EXPECT_EQ(ReadFile(kSettingsFileName), "old");
    EXPECT_EQ(directory_.Entries(), QStringList{kSettingsFileName});
  }
  for (const int error : {EACCES, EPERM}) {
    SCOPED_TRACE(std::strerror(error));
    FailingRename files(error);
    EXPECT_EQ(SaveSettingsFile(kSettingsFileName, kSomeLines, files), SaveOutcome::kNotSaved);
    EXPECT_EQ(files.calls, 1);
    EXPECT_EQ(ReadFile(kSettingsFileName), "old");
    EXPECT_EQ(directory_.Entries(), QStringList{kSettingsFileName});
  }
}

// ---- Loading and saving through the window ----------------------------------------------

TEST_F(WindowSettingsTest, SaveRightAfterAStartWithoutAFileWritesTheDesignedValues) {
  TForm1& form = rig_.Start();
  form.show();
  QTest::mouseClick(form.SaveSetup, Qt::LeftButton);
  EXPECT_EQ(ReadFile(kSettingsFileName), kDefaultSettingsFile);
  EXPECT_TRUE(rig_.exception_box.messages.empty());
}

TEST_F(WindowSettingsTest, SavedSettingsAreRestoredAtTheNextStart) {
  {
    WindowRig first;
    TForm1& form = first.Start();
    form.Edit6->SetText("100");
    form.Edit7->SetText("20000 top");
    form.Edit1->SetText(" 549 ");
    form.Edit2->SetText("abc");
    form.Edit3->SetText("\xE4\xF6\xFC\xDF\xFF");
    form.Edit4->SetText("");
    form.Edit5->SetText("7 000");
    form.ScrollBar1->SetPosition(12345);
    form.ScrollBar2->SetPosition(-7);
    form.ScrollBar3->SetPosition(200);
    first.bus.LinkMode = 12;
    form.SaveSetup->click();
    ASSERT_TRUE(first.exception_box.messages.empty());
  }
  TForm1& form = rig_.Start();
  EXPECT_EQ(form.Edit6->Text(), "100");
  EXPECT_EQ(form.Edit7->Text(), "20000 top");
  EXPECT_EQ(form.Edit1->Text(), " 549 ");
  EXPECT_EQ(form.Edit2->Text(), "abc");
  EXPECT_EQ(form.Edit3->Text(), "\xE4\xF6\xFC\xDF\xFF");
  EXPECT_EQ(form.Edit4->Text(), "");
  EXPECT_EQ(form.Edit5->Text(), "7 000");
  EXPECT_EQ(form.ScrollBar1->Min(), 100);
  EXPECT_EQ(form.ScrollBar1->Max(), 20000);
  EXPECT_EQ(form.ScrollBar1->Position(), 12345);
  EXPECT_EQ(form.ScrollBar2->Position(), -7);
  EXPECT_EQ(form.Offset->text(), "-7");
  EXPECT_EQ(form.ScrollBar3->Position(), 200);
  EXPECT_EQ(rig_.bus.LinkMode, 12);
  EXPECT_TRUE(rig_.exception_box.messages.empty());
}

TEST_F(WindowSettingsTest, LoadedValuesRunTheChangeHandlersInFileOrder) {
  // The upper limit pulls the slider down to 2000 (one frequency update), line 8 moves it to
  // 1500 (another), the offset moves (another); the trim is unchanged (none).
  WriteFile(kSettingsFileName, SettingsText({"1000", "2000", "549", "3995", "6075", "6095", "15440",
                                             "1500", "-3", "127", "1"}));
  TForm1& form = rig_.Start();
  EXPECT_EQ(form.ScrollBar1->Min(), 1000);
  EXPECT_EQ(form.ScrollBar1->Max(), 2000);
  EXPECT_EQ(form.ScrollBar1->Position(), 1500);
  // Start-up's own attempt, three during loading, the final one.
  EXPECT_EQ(rig_.ProgrammingCount(), 5);
  SynthSettings at_1500;
  FindPllSettings(at_1500, 1500);
  EXPECT_EQ(form.Freq->text().toStdString(),
            std::to_string(AchievedFrequency(at_1500, 1500) - 3) + " kHz");
  EXPECT_EQ(form.Offset->text(), "-3");
}

TEST_F(WindowSettingsTest, FileEqualToTheDesignedValuesSetsNothingOff) {
  WriteFile(kSettingsFileName, kDefaultSettingsFile);
  TForm1& form = rig_.Start();
  EXPECT_EQ(rig_.ProgrammingCount(), 2);  // step 3.2's attempt and the final one
  EXPECT_EQ(form.Freq->text(), "6075 kHz");
  EXPECT_EQ(form.ScrollBar1->Position(), 6063);
  // Line 11 opens COM1; before that only step 3.2's attempt ran.
  const auto open = std::find(rig_.log.begin(), rig_.log.end(), "open " + SerialDevicePath("COM1"));
  EXPECT_EQ(std::vector<std::string>(rig_.log.begin(), open), CallLog{"sleep 10"});
}

struct ClampCase {
  const char* name;
  const char* frequency;
  const char* offset;
  const char* trim;
  int32_t want_frequency;
  int32_t want_offset;
  int32_t want_trim;
};
void PrintTo(const ClampCase& c, std::ostream* out) { *out << c.name; }

class ClampTest : public WindowSettingsTest, public ::testing::WithParamInterface<ClampCase> {};

TEST_P(ClampTest, SlidersBringLoadedValuesIntoRange) {
  const ClampCase& c = GetParam();
  WriteFile(kSettingsFileName, SettingsText({"30", "30000", "549", "3995", "6075", "6095", "15440",
                                             c.frequency, c.offset, c.trim, "1"}));
  TForm1& form = rig_.Start();
  EXPECT_EQ(form.ScrollBar1->Position(), c.want_frequency);
  EXPECT_EQ(form.ScrollBar2->Position(), c.want_offset);
  EXPECT_EQ(form.ScrollBar3->Position(), c.want_trim);
}

INSTANTIATE_TEST_SUITE_P(Cases, ClampTest,
                         ::testing::Values(ClampCase{"High", "40000", "50", "300", 30000, 20, 255},
                                           ClampCase{"Low", "5", "-50", "-1", 30, -20, 0},
                                           ClampCase{"NotNumbers", "x", "", "$10", 30, 0, 16}),
                         [](const auto& info) { return std::string(info.param.name); });

struct LinkCase {
  const char* line;
  int32_t link_mode;
  const char* port;  // device name opened, or null
};
void PrintTo(const LinkCase& c, std::ostream* out) { *out << "line 11 " << c.line; }

class LinkLineTest : public WindowSettingsTest, public ::testing::WithParamInterface<LinkCase> {};

TEST_P(LinkLineTest, LineElevenSetsLinkModeAndOpensOnlyComOneToTen) {
  const LinkCase& c = GetParam();
  std::string text = kDefaultSettingsFile;
  text.replace(text.rfind("1\r\n"), 1, c.line);
  WriteFile(kSettingsFileName, text);
  rig_.Start();
  EXPECT_EQ(rig_.bus.LinkMode, c.link_mode);
  std::vector<std::string> opens;
  for (const std::string& call : rig_.port.calls) {
    if (call.rfind("open ", 0) == 0 || call == "close") opens.push_back(call);
  }
  if (c.port != nullptr) {
    EXPECT_EQ(opens, std::vector<std::string>{"open " + SerialDevicePath(c.port)});
    EXPECT_EQ(rig_.rscom.ComHandle(), ComHandleState::kOpen);
  } else {
    EXPECT_TRUE(opens.empty());
    EXPECT_EQ(rig_.rscom.ComHandle(), ComHandleState::kNone);
  }
}

INSTANTIATE_TEST_SUITE_P(Values, LinkLineTest,
                         ::testing::Values(LinkCase{"1", 1, "COM1"}, LinkCase{"7", 7, "COM7"},
                                           LinkCase{"10", 10, "COM10"}, LinkCase{"11", 11, nullptr},
                                           LinkCase{"12", 12, nullptr}, LinkCase{"0", 0, nullptr},
                                           LinkCase{"-3", -3, nullptr},
                                           LinkCase{"99", 99, nullptr}),
                         [](const auto& info) {
                           const std::string line = info.param.line;
                           return line[0] == '-' ? "Minus" + line.substr(1) : "Is" + line;
                         });

TEST_F(WindowSettingsTest, MissingLinesReadAsEmptyTexts) {
  // Ten lines: the link line is missing.
  std::string ten = kDefaultSettingsFile;
  ten.erase(ten.rfind("1\r\n"));
  WriteFile(kSettingsFileName, ten);
  {
    TForm1& form = rig_.Start();
    EXPECT_EQ(rig_.bus.LinkMode, 0);
    EXPECT_EQ(form.ScrollBar3->Position(), 127);
    EXPECT_TRUE(rig_.port.calls.empty());
  }

  // One line: every edit behind it is emptied and every number reads as 0.
  WindowRig rig;
  WriteFile(kSettingsFileName, "500\r\n");
  TForm1& form = rig.Start();
  EXPECT_EQ(form.Edit6->Text(), "500");
  for (Edit* edit : {form.Edit7, form.Edit1, form.Edit2, form.Edit3, form.Edit4, form.Edit5}) {
    EXPECT_EQ(edit->Text(), "");
  }
  // The empty upper limit acts as 20, below the lower limit's 500.
  EXPECT_EQ(form.ScrollBar1->Min(), 19);
  EXPECT_EQ(form.ScrollBar1->Max(), 20);
  EXPECT_EQ(form.ScrollBar1->Position(), 19);
  EXPECT_EQ(form.ScrollBar2->Position(), 0);
  EXPECT_EQ(form.ScrollBar3->Position(), 0);
  EXPECT_EQ(rig.bus.LinkMode, 0);
  EXPECT_TRUE(rig.exception_box.messages.empty());
}

TEST_F(WindowSettingsTest, LfOnlyFileLandsWholeInTheLowerLimit) {
  const std::string lf_only = "30\n30000\n549\n3995\n6075\n6095\n15440\n6063\n12\n127\n11\n";
  WriteFile(kSettingsFileName, lf_only);
  TForm1& form = rig_.Start();
  EXPECT_EQ(form.Edit6->Text(), lf_only);
  EXPECT_EQ(form.Edit7->Text(), "");
  EXPECT_EQ(rig_.bus.LinkMode, 0);
}

// The edits take texts of any length, so that a save and the next start keep them whole.
TEST_F(WindowSettingsTest, LongTextsSurviveASaveAndALoad) {
  const std::string long_text(100000, 'x');
  const std::string long_limit = std::string(40000, ' ') + "31";
  {
    TForm1& form = rig_.Start();
    form.Edit1->SetText(long_text);
    form.Edit6->SetText(long_limit);
    EXPECT_EQ(form.Edit1->Text(), long_text);
    EXPECT_EQ(form.Edit6->Text(), long_limit);
    form.SaveSetup->click();
  }
  const SettingsLines saved = ReadSettingsLines(ReadFile(kSettingsFileName));
  EXPECT_EQ(saved[2], long_text);
  EXPECT_EQ(saved[0], long_limit);

  WindowRig next;
  TForm1& form = next.Start();
  EXPECT_EQ(form.Edit1->Text(), long_text);
  EXPECT_EQ(form.Edit6->Text(), long_limit);
  EXPECT_EQ(form.ScrollBar1->Min(), 31);
  EXPECT_TRUE(rig_.exception_box.messages.empty());
  EXPECT_TRUE(next.exception_box.messages.empty());
}

// A rename that fails at the end of a save shows the same box as a failed write.
TEST_F(WindowSettingsTest, FailedRenameKeepsTheOldFileAndIsReported) {
  const std::string old =
      SettingsText({"111", "22222", "1", "2", "3", "4", "5", "222", "0", "9", "11"});
  WriteFile(kSettingsFileName, old);
  for (const int error : {EIO, ENOSPC, EXDEV}) {
    SCOPED_TRACE(std::strerror(error));
    FailingRename files(error);
    WindowRig rig;
    rig.settings_files = &files;
    TForm1& form = rig.Start();
    form.show();
    form.Edit1->SetText("changed");
    QTest::mouseClick(form.SaveSetup, Qt::LeftButton);
    EXPECT_EQ(files.calls, 1);
    EXPECT_EQ(ReadFile(kSettingsFileName), old);
    EXPECT_EQ(directory_.Entries(), QStringList{kSettingsFileName});
    EXPECT_EQ(rig.exception_box.messages,
              std::vector<std::string>{std::string("Could not write \"init.txt\": ") +
                                       std::strerror(error)});
  }
}

TEST_F(WindowSettingsTest, ReadOnlyFileMakesTheSaveDoNothingSilently) {
  WriteFile(kSettingsFileName, "keep\r\n");
  ASSERT_EQ(::chmod(kSettingsFileName, 0444), 0);
  TForm1& form = rig_.Start();
  form.Edit1->SetText("changed");
  form.SaveSetup->click();
  EXPECT_EQ(ReadFile(kSettingsFileName), "keep\r\n");
  EXPECT_EQ(directory_.Entries(), QStringList{kSettingsFileName});
  EXPECT_TRUE(rig_.exception_box.messages.empty());
}

// A first-run import: the start reads the file it is given instead of init.txt, and the save
// writes init.txt, leaving the imported file as it was.
TEST_F(WindowSettingsTest, AFirstRunImportIsReadAndTheSaveGoesToInitTxt) {
  ASSERT_TRUE(std::filesystem::create_directory("started-here"));
  const std::string imported = SettingsText(
      {"100", "20000", "549", "3995", "6075", "6095", "15440", "12345", "-7", "200", "12"});
  WriteFile("started-here/init.txt", imported);
  rig_.first_run_settings = directory_.FilePath("started-here/init.txt");
  TForm1& form = rig_.Start();
  EXPECT_EQ(form.ScrollBar1->Position(), 12345);
  EXPECT_EQ(form.ScrollBar2->Position(), -7);
  EXPECT_EQ(rig_.bus.LinkMode, 12);
  EXPECT_FALSE(std::filesystem::exists(kSettingsFileName));

  form.Edit1->SetText("changed");
  form.SaveSetup->click();
  EXPECT_TRUE(rig_.exception_box.messages.empty());
  EXPECT_EQ(ReadSettingsLines(ReadFile(kSettingsFileName))[2], "changed");
  EXPECT_EQ(ReadSettingsLines(ReadFile(kSettingsFileName))[7], "12345");
  EXPECT_EQ(ReadFile("started-here/init.txt"), imported);
}

}  // namespace
}  // namespace varnel2::testing
