// The settings file: its line rules, the byte-wise reader, the safe save, and loading and
// saving through the window with real files in a fresh current directory.

#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QTest>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <vector>

#include "synth/pll.h"
#include "ui/settings_file.h"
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

class SettingsFileTest : public ::testing::Test {
 protected:
  ScratchDirectory directory_;
};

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

TEST_F(SettingsFileTest, ReadErrorIsRaisedWithTheSystemsText) {
  // Opening a directory succeeds; reading it fails.
  ASSERT_TRUE(std::filesystem::create_directory(kSettingsFileName));
  SettingsFileReader reader;
  ASSERT_TRUE(reader.Open(kSettingsFileName));
  try {
    reader.ReadLine();
    FAIL() << "no read error";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find(std::strerror(EISDIR)), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find(kSettingsFileName), std::string::npos) << e.what();
  }
}

const SettingsLines kSomeLines = {"a b", "", "\xE4\xDF", "4", "5", "6", "7", "8", "-9", "10", "11"};

TEST_F(SettingsFileTest, SaveWritesElevenCrLfLinesAndLeavesNothingElse) {
  ASSERT_EQ(SaveSettingsFile(kSettingsFileName, kSomeLines), SaveOutcome::kSaved);
  EXPECT_EQ(ReadFile(kSettingsFileName),
            "a b\r\n\r\n\xE4\xDF\r\n4\r\n5\r\n6\r\n7\r\n8\r\n-9\r\n10\r\n11\r\n");
  EXPECT_EQ(directory_.Entries(), QStringList{kSettingsFileName});

  const mode_t mask = ::umask(0);
  ::umask(mask);
  struct stat status;
  ASSERT_EQ(::stat(kSettingsFileName, &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0666 & ~mask);
}

TEST_F(SettingsFileTest, ReplacedFileKeepsItsPermissions) {
  WriteFile(kSettingsFileName, "old");
  ASSERT_EQ(::chmod(kSettingsFileName, 0640), 0);
  ASSERT_EQ(SaveSettingsFile(kSettingsFileName, kSomeLines), SaveOutcome::kSaved);
  EXPECT_EQ(ReadFile(kSettingsFileName), BuildSettingsFileContent(kSomeLines));
  struct stat status;
  ASSERT_EQ(::stat(kSettingsFileName, &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0640u);
}

TEST_F(SettingsFileTest, LinkStaysALinkAndItsTargetIsReplaced) {
  ASSERT_TRUE(std::filesystem::create_directory("real"));
  WriteFile("real/settings", "old");
  std::filesystem::create_symlink("real/settings", kSettingsFileName);
  ASSERT_EQ(SaveSettingsFile(kSettingsFileName, kSomeLines), SaveOutcome::kSaved);
  EXPECT_TRUE(std::filesystem::is_symlink(kSettingsFileName));
  EXPECT_EQ(ReadFile("real/settings"), BuildSettingsFileContent(kSomeLines));
}

// Writing through a link whose target does not exist yet creates the target, wherever the
// chain of links ends; a chain that ends nowhere or in a missing directory saves nothing.
TEST_F(SettingsFileTest, DanglingLinkGetsItsTargetCreated) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> links;  // link -> where it points
    std::string target;                                      // what gets written; "" none
  };
  const std::string here = directory_.Path();
  const Case cases[] = {
      {"beside", {{"init.txt", "settings"}}, "settings"},
      {"relative into a folder", {{"init.txt", "real/settings"}}, "real/settings"},
      {"absolute", {{"init.txt", here + "/real/absolute"}}, "real/absolute"},
      {"chain", {{"init.txt", "real/hop"}, {"real/hop", "last"}}, "real/last"},
      {"missing folder", {{"init.txt", "nowhere/settings"}}, ""},
      {"loop", {{"init.txt", "init.txt"}}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all("real");
    std::filesystem::remove("settings");
    std::filesystem::remove(kSettingsFileName);
    ASSERT_TRUE(std::filesystem::create_directory("real"));
    for (const auto& [link, to] : c.links) std::filesystem::create_symlink(to, link);

    const SaveOutcome outcome = SaveSettingsFile(kSettingsFileName, kSomeLines);
    EXPECT_TRUE(std::filesystem::is_symlink(kSettingsFileName));
    if (c.target.empty()) {
      EXPECT_EQ(outcome, SaveOutcome::kNotSaved);
      EXPECT_FALSE(std::filesystem::exists("nowhere"));
    } else {
      EXPECT_EQ(outcome, SaveOutcome::kSaved);
      EXPECT_EQ(ReadFile(c.target), BuildSettingsFileContent(kSomeLines));
      EXPECT_FALSE(std::filesystem::is_symlink(c.target));
      // Read back through the link, as the next start does.
      EXPECT_EQ(ReadFile(kSettingsFileName), BuildSettingsFileContent(kSomeLines));
    }
    // No temporary file is left anywhere.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(here)) {
      EXPECT_NE(entry.path().filename().string().rfind(".", 0), 0u) << entry.path();
    }
  }
}

// An ordinary user's writable settings file in a folder that user may not write to (a shared
// folder, say): no new file can be made beside it, so the save writes the file in place.
// Runs in a child process as an ordinary user, since the tests may run as root.
TEST_F(SettingsFileTest, WritableFileInAFolderThatIsNotWritableIsWrittenInPlace) {
  constexpr uid_t kNobody = 65534;
  const bool as_root = ::geteuid() == 0;
  ASSERT_TRUE(std::filesystem::create_directory("shared"));
  WriteFile("shared/init.txt", "old\r\n");
  ASSERT_EQ(::chmod("shared/init.txt", 0644), 0);
  if (as_root) {
    ASSERT_EQ(::chown("shared/init.txt", kNobody, kNobody), 0);
  }
  // Searchable by everyone on the way down; writable by no one but root.
  ASSERT_EQ(::chmod(directory_.Path().c_str(), 0755), 0);
  ASSERT_EQ(::chmod("shared", 0555), 0);

  struct Outcome {
    int result;  // 0 saved, 1 not saved, 2 threw, 3 could not drop privileges
    int directory_writable;
  };
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(pipe_fds[0]);
    Outcome outcome{3, 0};
    if (!as_root || (::setgid(kNobody) == 0 && ::setuid(kNobody) == 0)) {
      outcome.directory_writable = ::access("shared", W_OK) == 0;
      try {
        outcome.result =
            SaveSettingsFile("shared/init.txt", kSomeLines) == SaveOutcome::kSaved ? 0 : 1;
      } catch (...) {
        outcome.result = 2;
      }
    }
    const ssize_t ignored = ::write(pipe_fds[1], &outcome, sizeof outcome);
    (void)ignored;
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  Outcome outcome{-1, -1};
  const ssize_t got = ::read(pipe_fds[0], &outcome, sizeof outcome);
  ::close(pipe_fds[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ::chmod("shared", 0755);
  ASSERT_EQ(got, static_cast<ssize_t>(sizeof outcome));
  ASSERT_NE(outcome.result, 3) << "could not become an ordinary user";
  ASSERT_EQ(outcome.directory_writable, 0) << "the folder must not be writable for the test";
  EXPECT_EQ(outcome.result, 0);
  EXPECT_EQ(ReadFile("shared/init.txt"), BuildSettingsFileContent(kSomeLines));
  EXPECT_EQ(QDir(QStringLiteral("shared"))
                .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
            QStringList{kSettingsFileName});
  struct stat file_status;
  ASSERT_EQ(::stat("shared/init.txt", &file_status), 0);
  EXPECT_EQ(file_status.st_mode & 07777, 0644u);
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

// A device or a FIFO is no settings file: /dev/zero would be read for ever, a FIFO waited on.
TEST_F(SettingsFileTest, DevicesAndFifosDoNotOpen) {
  std::filesystem::create_symlink("/dev/zero", kSettingsFileName);
  ASSERT_EQ(::mkfifo("fifo", 0600), 0);
  for (const char* path : {"/dev/zero", "/dev/null", "/dev/urandom", kSettingsFileName, "fifo"}) {
    SCOPED_TRACE(path);
    SettingsFileReader reader;
    EXPECT_FALSE(reader.Open(path));
    EXPECT_EQ(reader.ReadLine(), "");
  }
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

// The same without a stand-in: a file mounted over init.txt (as a container bind-mounts a
// single file) cannot be renamed over (EBUSY). Runs in a child in a mount namespace of its
// own, so that nothing outside sees the mount; skipped where no namespace can be had.
TEST_F(SettingsFileTest, FileMountedOverInitTxtIsReportedAndKept) {
  WriteFile(kSettingsFileName, "old");
  WriteFile("mounted", "other");
  enum : int { kThrewBusy = 0, kSaved = 1, kOtherError = 2, kNoNamespace = 3 };
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    int result = kNoNamespace;
    const bool own_namespace =
        ::unshare(CLONE_NEWNS) == 0 || ::unshare(CLONE_NEWUSER | CLONE_NEWNS) == 0;
    if (own_namespace && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
        ::mount("mounted", kSettingsFileName, nullptr, MS_BIND, nullptr) == 0) {
      try {
        SaveSettingsFile(kSettingsFileName, kSomeLines);
        result = kSaved;
      } catch (const std::runtime_error& e) {
        const bool busy = std::string(e.what()) ==
                          std::string("Could not write \"init.txt\": ") + std::strerror(EBUSY);
        result = busy ? kThrewBusy : kOtherError;
      }
    }
    ::_exit(result);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == kNoNamespace) GTEST_SKIP() << "no mount namespace to be had here";
  EXPECT_EQ(WEXITSTATUS(status), kThrewBusy);
  EXPECT_EQ(ReadFile(kSettingsFileName), "old");
  EXPECT_EQ(ReadFile("mounted"), "other");
  EXPECT_EQ(directory_.Entries(), (QStringList{kSettingsFileName, "mounted"}));
}

// A folder on another file system than the test's own, made fresh, removed at the end.
class OtherFileSystemFolder {
 public:
  OtherFileSystemFolder() {
    struct stat here;
    if (::stat(".", &here) != 0) return;
    for (const char* base : {"/dev/shm", "/run", "/tmp", "/var/tmp"}) {
      struct stat there;
      if (::stat(base, &there) != 0 || there.st_dev == here.st_dev) continue;
      std::string pattern = std::string(base) + "/varnel2_settings_XXXXXX";
      if (::mkdtemp(pattern.data()) != nullptr) {
        path_ = pattern;
        return;
      }
    }
  }
  ~OtherFileSystemFolder() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  // Empty when there is none.
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// The new file must be made beside the link's target, not beside the link: a rename cannot
// cross file systems.
TEST_F(SettingsFileTest, LinkToAFileOnAnotherFileSystemIsSavedToItsTarget) {
  const OtherFileSystemFolder other;
  if (other.path().empty()) GTEST_SKIP() << "no second file system to link to";
  const std::string target = other.path() + "/settings";
  WriteFile(target, "old");
  ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
  std::filesystem::create_symlink(target, kSettingsFileName);

  ASSERT_EQ(SaveSettingsFile(kSettingsFileName, kSomeLines), SaveOutcome::kSaved);
  EXPECT_TRUE(std::filesystem::is_symlink(kSettingsFileName));
  EXPECT_EQ(ReadFile(target), BuildSettingsFileContent(kSomeLines));
  struct stat status;
  ASSERT_EQ(::stat(target.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0640u);
  EXPECT_EQ(directory_.Entries(), QStringList{kSettingsFileName});
  EXPECT_EQ(QDir(QString::fromStdString(other.path()))
                .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
            QStringList{"settings"});
}

// ---- Loading and saving through the window ----------------------------------------------

class WindowSettingsTest : public ::testing::Test {
 protected:
  ScratchDirectory directory_;
  WindowRig rig_;
};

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

// Lowers the file size limit for its lifetime, with the signal ignored so that a write past
// the limit fails with EFBIG instead of ending the process.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    EXPECT_EQ(::getrlimit(RLIMIT_FSIZE, &saved_), 0);
    old_handler_ = ::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = saved_;
    limit.rlim_cur = bytes;
    EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    ::signal(SIGXFSZ, old_handler_);
  }

 private:
  rlimit saved_{};
  sighandler_t old_handler_ = SIG_DFL;
};

TEST_F(WindowSettingsTest, FailedWriteKeepsTheOldFileAndIsReported) {
  const std::string old =
      SettingsText({"111", "22222", "1", "2", "3", "4", "5", "222", "0", "9", "11"});
  WriteFile(kSettingsFileName, old);
  TForm1& form = rig_.Start();
  {
    // Smaller than the new content, so the write fails part-way.
    FileSizeLimit limit(16);
    form.SaveSetup->click();
  }
  EXPECT_EQ(ReadFile(kSettingsFileName), old);
  EXPECT_EQ(directory_.Entries(), QStringList{kSettingsFileName});
  ASSERT_EQ(rig_.exception_box.messages.size(), 1u);
  const std::string& message = rig_.exception_box.messages[0];
  EXPECT_NE(message.find(std::strerror(EFBIG)), std::string::npos) << message;
  EXPECT_NE(message.find(kSettingsFileName), std::string::npos) << message;

  // Without the limit the same save goes through.
  form.SaveSetup->click();
  EXPECT_EQ(ReadFile(kSettingsFileName), old);
  form.Edit1->SetText("changed");
  form.SaveSetup->click();
  EXPECT_EQ(ReadSettingsLines(ReadFile(kSettingsFileName))[2], "changed");
  EXPECT_EQ(rig_.exception_box.messages.size(), 1u);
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

// A settings file that is a device gives the start of a missing one: no box, the designed
// values, and the window appears (/dev/zero would otherwise be read for ever).
TEST_F(WindowSettingsTest, SettingsFileOnADeviceIsIgnoredAsAMissingOne) {
  for (const char* device : {"/dev/null", "/dev/zero"}) {
    SCOPED_TRACE(device);
    std::filesystem::remove(kSettingsFileName);
    std::filesystem::create_symlink(device, kSettingsFileName);
    WindowRig rig;
    TForm1& form = rig.Start();
    EXPECT_EQ(form.Edit6->Text(), "30");
    EXPECT_EQ(form.Edit7->Text(), "30000");
    EXPECT_EQ(form.Edit1->Text(), "549");
    EXPECT_EQ(form.ScrollBar1->Position(), 6063);
    EXPECT_EQ(form.ScrollBar3->Position(), 127);
    EXPECT_EQ(rig.bus.LinkMode, 1);
    EXPECT_TRUE(rig.exception_box.messages.empty());
    if (HasFailure()) return;  // /dev/zero would then be read until memory runs out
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

TEST_F(WindowSettingsTest, SaveIntoAVanishedDirectoryDoesNothingSilently) {
  TForm1& form = rig_.Start();
  const std::string here = directory_.Path();
  ASSERT_TRUE(std::filesystem::remove(here));  // the current directory, still empty
  form.SaveSetup->click();
  EXPECT_FALSE(std::filesystem::exists(here));
  EXPECT_TRUE(rig_.exception_box.messages.empty());
}

}  // namespace
}  // namespace varnel2::testing
