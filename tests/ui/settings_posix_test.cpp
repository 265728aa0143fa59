// The settings file on Linux: links, modes, devices and FIFOs, a folder that takes no new file,
// a file mounted over init.txt, another file system, a file size limit, a vanished folder.

#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QTest>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <vector>

#include "common/settings_file.h"
#include "ui/settings_rig.h"

namespace varnel2::testing {
namespace {

// A new file gets the mode that the umask leaves, as any file a program creates.
TEST_F(SettingsFileTest, NewFileTakesTheModeTheUmaskLeaves) {
  ASSERT_EQ(SaveSettingsFile(kSettingsFileName, kSomeLines), SaveOutcome::kSaved);
  const mode_t mask = ::umask(0);
  ::umask(mask);
  struct stat status;
  ASSERT_EQ(::stat(kSettingsFileName, &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0666 & ~mask);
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
