// The state folder and the last frequency kept per link: where it lives, what a file holds,
// which files are taken as damaged, and that a failed write leaves the old file whole.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <optional>
#include <set>
#include <string>

#include "common/last_frequency.h"
#include "common/user_folders.h"
#include "link/scoped_env.h"

namespace varnel2 {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;

// An empty folder of this test's own, removed afterwards.
class ScratchFolder {
 public:
  ScratchFolder()
      : path_(fs::path(::testing::TempDir()) /
              ("varnel2-state-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name())) {
    fs::remove_all(path_);
    fs::create_directories(path_);
  }
  ~ScratchFolder() {
    std::error_code ignored;
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(path_, ignored);
  }
  std::string path() const { return path_.string(); }

 private:
  fs::path path_;
};

std::string ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

TEST(StateDirectoryTest, XdgStateHomeWhenAbsoluteElseHome) {
  {
    ScopedEnv state("XDG_STATE_HOME", "/x/state");
    ScopedEnv home("HOME", "/home/op");
    EXPECT_EQ(StateDirectory(), "/x/state/varnel2");
  }
  for (const std::optional<std::string>& ignored :
       {std::optional<std::string>("relative/state"), std::optional<std::string>(""),
        std::optional<std::string>()}) {
    ScopedEnv state("XDG_STATE_HOME", ignored);
    ScopedEnv home("HOME", "/home/op");
    EXPECT_EQ(StateDirectory(), "/home/op/.local/state/varnel2");
  }
  ScopedEnv state("XDG_STATE_HOME", std::nullopt);
  ScopedEnv home("HOME", std::nullopt);
  EXPECT_EQ(StateDirectory(), "");
  EXPECT_EQ(LastFrequencyPath("COM3"), "");
  std::string error;
  EXPECT_FALSE(WriteLinkRecord("COM3", {LastFrequency{6060, 6060000}, std::nullopt}, &error));
  EXPECT_NE(error.find("no state folder"), std::string::npos) << error;
  std::string warning;
  EXPECT_EQ(ReadLastFrequency("COM3", &warning), std::nullopt);
  EXPECT_EQ(warning, "");
}

// Every link its own file, whatever bytes its name holds.
TEST(LastFrequencyTest, EachLinkHasAFileOfItsOwn) {
  ScopedEnv state("XDG_STATE_HOME", "/s");
  EXPECT_EQ(LastFrequencyPath("COM3"), "/s/varnel2/last-frequency/COM3");
  EXPECT_EQ(LastFrequencyPath("um232r:A5XK3RJT"), "/s/varnel2/last-frequency/um232r%3AA5XK3RJT");
  EXPECT_EQ(LastFrequencyPath("/dev/ttyUSB0"), "/s/varnel2/last-frequency/%2Fdev%2FttyUSB0");
  EXPECT_EQ(LastFrequencyPath(".."), "/s/varnel2/last-frequency/%2E.");
  EXPECT_EQ(LastFrequencyPath("a b\n%"), "/s/varnel2/last-frequency/a%20b%0A%25");
  // Long device paths stay within a file name's limit and apart from each other.
  const std::string long_path = "/dev/serial/by-id/" + std::string(300, 'x');
  const std::string first = LastFrequencyPath(long_path + "1");
  const std::string second = LastFrequencyPath(long_path + "2");
  EXPECT_NE(first, second);
  EXPECT_LE(fs::path(first).filename().string().size(), 160u);
  std::set<std::string> names;
  for (const char* link : {"COM1", "com1", "sim", "sim-serial", "um232r", "usb-ftdi"}) {
    EXPECT_TRUE(names.insert(LastFrequencyPath(link)).second) << link;
  }
}

TEST(LastFrequencyTest, WrittenAndReadBack) {
  ScratchFolder folder;
  ScopedEnv state("XDG_STATE_HOME", folder.path());
  std::string error;
  ASSERT_TRUE(
      WriteLinkRecord("/dev/ttyUSB0", {LastFrequency{14074, 14074000}, std::nullopt}, &error))
      << error;
  ASSERT_TRUE(WriteLinkRecord("sim", {LastFrequency{801, 801500}, std::nullopt}, &error)) << error;
  std::string warning;
  EXPECT_EQ(ReadLastFrequency("/dev/ttyUSB0", &warning), (LastFrequency{14074, 14074000}));
  EXPECT_EQ(ReadLastFrequency("sim", &warning), (LastFrequency{801, 801500}));
  EXPECT_EQ(ReadLastFrequency("COM3", &warning), std::nullopt);
  EXPECT_EQ(warning, "");
  EXPECT_EQ(ReadFile(LastFrequencyPath("sim")),
            "# What link sim last received from varnel2 or varnel2ctl; varnel2ctl serve starts "
            "from it.\n"
            "setting_khz=801\naim_hz=801500\nregisters=unknown\n");
  // Replaced whole; nothing else is left in the folder.
  ASSERT_TRUE(WriteLinkRecord("sim", {LastFrequency{6060, 6060000}, std::nullopt}, &error))
      << error;
  EXPECT_EQ(ReadLastFrequency("sim", &warning), (LastFrequency{6060, 6060000}));
  std::set<std::string> files;
  for (const auto& entry :
       fs::directory_iterator(fs::path(LastFrequencyPath("sim")).parent_path())) {
    files.insert(entry.path().filename().string());
  }
  EXPECT_EQ(files, (std::set<std::string>{"%2Fdev%2FttyUSB0", "sim"}));
}

// A write that cannot finish (here: past a file-size limit, which holds for root too) leaves
// the old file as it was, and no half-written file beside it.
TEST(LastFrequencyTest, AFailedWriteKeepsTheOldFile) {
  ScratchFolder folder;
  ScopedEnv state("XDG_STATE_HOME", folder.path());
  std::string error;
  ASSERT_TRUE(WriteLinkRecord("COM3", {LastFrequency{7074, 7074000}, std::nullopt}, &error))
      << error;
  rlimit old_limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = old_limit;
  small.rlim_cur = 20;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  const bool written =
      WriteLinkRecord("COM3", {LastFrequency{14074, 14074000}, std::nullopt}, &error);
  ::setrlimit(RLIMIT_FSIZE, &old_limit);
  std::signal(SIGXFSZ, old_handler);
  EXPECT_FALSE(written);
  // The cause, naming the file, never the new file beside it.
  EXPECT_EQ(error, "cannot write \"" + LastFrequencyPath("COM3") + "\": File too large");
  std::string warning;
  EXPECT_EQ(ReadLastFrequency("COM3", &warning), (LastFrequency{7074, 7074000}));
  size_t files = 0;
  for ([[maybe_unused]] const auto& entry :
       fs::directory_iterator(fs::path(LastFrequencyPath("COM3")).parent_path())) {
    ++files;
  }
  EXPECT_EQ(files, 1u);
}

TEST(LastFrequencyTest, ADamagedFileIsIgnoredWithAWord) {
  struct Case {
    std::string text;
    std::string why;
  };
  const Case cases[] = {
      {"", "setting_khz is missing"},
      {"setting_khz=6060\n", "aim_hz is missing"},
      {"aim_hz=6060000\n", "setting_khz is missing"},
      {"setting_khz=6060\naim_hz=6060000\naim_hz=6060000\n", "unexpected line \"aim_hz=6060000\""},
      {"setting_khz=6060\naim_hz=6060000\nfrequency=1\n", "unexpected line \"frequency=1\""},
      {"setting_khz=60x60\naim_hz=6060000\n", "setting_khz is not a whole number"},
      {"setting_khz=6060\naim_hz=\n", "aim_hz is not a whole number"},
      {"setting_khz=19\naim_hz=19000\n", "setting_khz 19 is outside 20..30000"},
      {"setting_khz=30001\naim_hz=30001000\n", "setting_khz 30001 is outside 20..30000"},
      {"setting_khz=6060\naim_hz=6060501\n", "aim_hz 6060501 is not within 500 Hz of the setting"},
      {"\x01\x02\xff binary", "unexpected line"},
      {std::string(5000, '#'), "larger than any such file"},
  };
  ScratchFolder folder;
  ScopedEnv state("XDG_STATE_HOME", folder.path());
  std::string error;
  ASSERT_TRUE(WriteLinkRecord("COM3", {LastFrequency{6060, 6060000}, std::nullopt}, &error))
      << error;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::ofstream(LastFrequencyPath("COM3"), std::ios::binary | std::ios::trunc) << c.text;
    std::string warning;
    EXPECT_EQ(ReadLastFrequency("COM3", &warning), std::nullopt);
    EXPECT_EQ(warning.rfind("the last frequency kept in \"" + LastFrequencyPath("COM3") +
                                "\" is ignored: " + c.why,
                            0),
              0u)
        << warning;
  }
  // Good files, with comments, CR LF line ends and the edges of the range.
  for (const auto& [text, kept] : {
           std::pair<std::string, LastFrequency>{"# x\r\nsetting_khz=20\r\naim_hz=19500\r\n",
                                                 {20, 19500}},
           {"aim_hz=30000500\nsetting_khz=30000\n", {30000, 30000500}},
       }) {
    std::ofstream(LastFrequencyPath("COM3"), std::ios::binary | std::ios::trunc) << text;
    std::string warning;
    EXPECT_EQ(ReadLastFrequency("COM3", &warning), kept) << text;
    EXPECT_EQ(warning, "");
  }
  // A folder in the file's place.
  fs::remove(LastFrequencyPath("COM3"));
  fs::create_directory(LastFrequencyPath("COM3"));
  std::string warning;
  EXPECT_EQ(ReadLastFrequency("COM3", &warning), std::nullopt);
  EXPECT_NE(warning.find("is ignored: not a regular file"), std::string::npos) << warning;
}

TEST(LastFrequencyTest, TheWindowsLinksHaveTheToolsNames) {
  EXPECT_EQ(WindowLinkName(1), "COM1");
  EXPECT_EQ(WindowLinkName(10), "COM10");
  EXPECT_EQ(WindowLinkName(11), "um232r");
  EXPECT_EQ(WindowLinkName(12), "usb-ftdi");
  for (const int32_t other : {0, -1, 13, 255}) EXPECT_EQ(WindowLinkName(other), "") << other;
}

}  // namespace
}  // namespace varnel2

namespace varnel2 {
namespace {

const ModuleRegisters k6060Registers = {0xC9, 0x2B, 0x17, 0x0A, 0x7F};

// What a link received: the frequency and the registers with the trim, or the registers
// unknown; a file of an older version (no registers line) is read with the registers unknown,
// so that nothing is skipped on its word.
TEST(LinkRecordTest, RegistersAreKeptWithTheFrequencyAndOldFilesReadAsUnknown) {
  struct Case {
    std::string text;
    std::optional<LinkRecord> record;
    std::string error;
  };
  const LastFrequency f6060{6060, 6060000};
  const Case cases[] = {
      {"setting_khz=6060\naim_hz=6060000\nregisters=C9 2B 17 0A 7F\n",
       LinkRecord{f6060, k6060Registers}, ""},
      {"registers=c9 2b 17 0a 7f\r\naim_hz=6060000\r\nsetting_khz=6060\r\n",
       LinkRecord{f6060, k6060Registers}, ""},
      // An older version's file: no trim kept.
      {"setting_khz=6060\naim_hz=6060000\n", LinkRecord{f6060, std::nullopt}, ""},
      {"setting_khz=6060\naim_hz=6060000\nregisters=unknown\n", LinkRecord{f6060, std::nullopt},
       ""},
      // An upload before any frequency was kept.
      {"registers=unknown\n", LinkRecord{std::nullopt, std::nullopt}, ""},
      {"setting_khz=6060\naim_hz=6060000\nregisters=C9 2B 17 0A\n", std::nullopt,
       "registers is not five hexadecimal bytes"},
      {"setting_khz=6060\naim_hz=6060000\nregisters=C9 2B 17 0A 7G\n", std::nullopt,
       "registers is not five hexadecimal bytes"},
      {"setting_khz=6060\naim_hz=6060000\nregisters=C9,2B,17,0A,7F\n", std::nullopt,
       "registers is not five hexadecimal bytes"},
      {"setting_khz=6060\nregisters=unknown\n", std::nullopt, "aim_hz is missing"},
      {"registers=unknown\nregisters=unknown\n", std::nullopt, "unexpected line"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string error;
    EXPECT_EQ(ParseLinkRecord(c.text, &error), c.record);
    EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
    if (c.record) {
      // Written and read back as it was.
      EXPECT_EQ(ParseLinkRecord(LinkRecordText("COM3", *c.record), &error), c.record) << error;
    }
  }
  EXPECT_EQ(LinkRecordText("sim", {f6060, k6060Registers}),
            "# What link sim last received from varnel2 or varnel2ctl; varnel2ctl serve starts "
            "from it.\nsetting_khz=6060\naim_hz=6060000\nregisters=C9 2B 17 0A 7F\n");
}

TEST(LinkRecordTest, ForgettingTheRegistersKeepsTheFrequency) {
  ScratchFolder folder;
  ScopedEnv state("XDG_STATE_HOME", folder.path());
  std::string error;
  // Nothing kept: nothing to forget, and no file is made.
  ASSERT_TRUE(ForgetModuleRegisters("COM3", &error)) << error;
  EXPECT_FALSE(fs::exists(LastFrequencyPath("COM3")));
  ASSERT_TRUE(WriteLinkRecord("COM3", {LastFrequency{6060, 6060000}, k6060Registers}, &error));
  ASSERT_TRUE(ForgetModuleRegisters("COM3", &error)) << error;
  EXPECT_EQ(ReadLinkRecord("COM3", nullptr), (LinkRecord{LastFrequency{6060, 6060000}, {}}));
  // A damaged file holds nothing to keep: it becomes a record of nothing known.
  std::ofstream(LastFrequencyPath("COM3"), std::ios::trunc) << "setting_khz=1\n";
  ASSERT_TRUE(ForgetModuleRegisters("COM3", &error)) << error;
  EXPECT_EQ(ReadLinkRecord("COM3", nullptr), (LinkRecord{}));
  // Without a state folder there is nothing to tell.
  ScopedEnv no_state("XDG_STATE_HOME", std::nullopt);
  ScopedEnv no_home("HOME", std::nullopt);
  EXPECT_TRUE(ForgetModuleRegisters("COM3", &error));
}

// A program's watch on a link's record tells another program's record from its own.
TEST(LinkRecordTest, AWatchSeesWhatOtherProgramsWroteButNotItsOwnWrites) {
  ScratchFolder folder;
  ScopedEnv state("XDG_STATE_HOME", folder.path());
  const LinkRecord own{LastFrequency{6060, 6060000}, k6060Registers};
  const LinkRecord other{LastFrequency{7074, 7074000}, std::nullopt};
  LinkRecordWatch watch("um232r");
  EXPECT_TRUE(watch.kept());
  EXPECT_FALSE(watch.Changed());
  EXPECT_EQ(watch.record(), std::nullopt);
  std::string error;
  ASSERT_TRUE(watch.Write(own, &error)) << error;
  EXPECT_FALSE(watch.Changed());
  EXPECT_EQ(watch.record(), own);
  // Each record another program writes, each unlike the one before and written at once.
  for (const LinkRecord& record : {other, LinkRecord{own.frequency, std::nullopt}, own}) {
    ASSERT_TRUE(WriteLinkRecord("um232r", record, &error)) << error;
    EXPECT_TRUE(watch.Changed()) << LinkRecordText("um232r", record);
    EXPECT_EQ(watch.record(), record);
    EXPECT_FALSE(watch.Changed());
  }
  // Removed or damaged: nothing is known.
  fs::remove(LastFrequencyPath("um232r"));
  EXPECT_TRUE(watch.Changed());
  EXPECT_EQ(watch.record(), std::nullopt);
  // Another link's record is no news.
  ASSERT_TRUE(WriteLinkRecord("usb-ftdi", other, &error)) << error;
  EXPECT_FALSE(watch.Changed());
}

// Which two names may lead to one module: only the virtual module against a real link, and two
// adapters named by different serial numbers, are surely apart.
TEST(LinkRecordTest, NamesThatMayLeadToOneModule) {
  struct Case {
    const char* link;
    const char* other;
    bool may_be_one;
  };
  const Case cases[] = {
      {"COM3", "/dev/ttyUSB0", true},
      {"/dev/ttyUSB0", "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A5XK3RJT-if00-port0", true},
      {"/dev/ttyUSB0", "/dev/ttyUSB1", true},
      {"um232r", "um232r:A5XK3RJT", true},
      {"um232r", "usb-ftdi", true},
      {"um232r:A5XK3RJT", "usb-ftdi:A5XK3RJT", true},
      {"um232r:A5XK3RJT", "um232r:B7QW2", false},
      {"usb-ftdi:A5XK3RJT", "um232r:B7QW2", false},
      // An adapter's serial port and its bit-bang mode are one chip.
      {"/dev/ttyUSB0", "um232r:A5XK3RJT", true},
      {"COM3", "um232r", true},
      {"sim", "sim-serial", true},
      {"sim", "um232r", false},
      {"sim-serial", "COM3", false},
      {"sim", "/dev/ttyUSB0", false},
      // Nothing after the colon names no adapter.
      {"um232r:", "um232r:A5XK3RJT", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MayBeOneModule(c.link, c.other), c.may_be_one) << c.link << " / " << c.other;
    EXPECT_EQ(MayBeOneModule(c.other, c.link), c.may_be_one) << c.other << " / " << c.link;
  }
}

// A watch's look at the other names' records: any write of one that may be the same module is
// news, even of the same content; its own writes, files being written and records of surely
// other modules are not.
TEST(LinkRecordTest, AWatchSeesWritesUnderTheModulesOtherNames) {
  ScratchFolder folder;
  ScopedEnv state("XDG_STATE_HOME", folder.path());
  const LinkRecord record{LastFrequency{6060, 6060000}, k6060Registers};
  std::string error;
  LinkRecordWatch watch("um232r");
  // The first look takes note, whether there is a folder yet or not.
  EXPECT_FALSE(watch.OthersChanged());
  EXPECT_FALSE(watch.OthersChanged());
  struct Step {
    const char* what;
    std::function<void()> act;
    bool news;
  };
  const std::string records = folder.path() + "/varnel2/last-frequency";
  const Step steps[] = {
      {"its own write", [&] { ASSERT_TRUE(watch.Write(record, &error)) << error; }, false},
      {"another program under its own name",
       [&] { ASSERT_TRUE(WriteLinkRecord("um232r", record, &error)) << error; }, false},
      {"a frame under another name",
       [&] { ASSERT_TRUE(WriteLinkRecord("usb-ftdi", record, &error)) << error; }, true},
      {"the same record again under that name",
       [&] { ASSERT_TRUE(WriteLinkRecord("usb-ftdi", record, &error)) << error; }, true},
      {"a failed frame there, unknown already",
       [&] {
         ASSERT_TRUE(WriteLinkRecord("usb-ftdi", {record.frequency, {}}, &error)) << error;
         ASSERT_TRUE(watch.OthersChanged());
         ASSERT_TRUE(ForgetModuleRegisters("usb-ftdi", &error)) << error;
       },
       true},
      {"the adapter by its serial number",
       [&] { ASSERT_TRUE(WriteLinkRecord("um232r:A5XK3RJT", record, &error)) << error; }, true},
      {"a serial port (the chip's other mode)",
       [&] { ASSERT_TRUE(WriteLinkRecord("/dev/ttyUSB0", record, &error)) << error; }, true},
      {"the virtual module", [&] { ASSERT_TRUE(WriteLinkRecord("sim", record, &error)) << error; },
       false},
      {"a file being written", [&] { std::ofstream(records + "/.varnel2-tmp-x") << "x"; }, false},
      {"another name's record removed", [&] { fs::remove(records + "/usb-ftdi"); }, true},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.act();
    EXPECT_EQ(watch.OthersChanged(), step.news);
    // Once seen, it is no news.
    EXPECT_FALSE(watch.OthersChanged());
  }
  // An adapter named by its serial number is not another adapter named by another.
  LinkRecordWatch named("um232r:A5XK3RJT");
  EXPECT_FALSE(named.OthersChanged());
  ASSERT_TRUE(WriteLinkRecord("usb-ftdi:B7QW2", record, &error)) << error;
  EXPECT_FALSE(named.OthersChanged());
  ASSERT_TRUE(WriteLinkRecord("um232r", record, &error)) << error;
  EXPECT_TRUE(named.OthersChanged());
  // A records folder that cannot be opened (a link planted in its place) tells nothing: every
  // look is news.
  fs::rename(records, records + "-moved");
  fs::create_directory_symlink(records + "-moved", records);
  EXPECT_TRUE(watch.OthersChanged());
  EXPECT_TRUE(watch.OthersChanged());
}

// The state folder is the user's, but what lies in it may have been planted: no link in it is
// followed, to read or to write, and the file it points at is neither changed nor quoted.
TEST(StateFolderTest, APlantedLinkIsNeitherFollowedNorQuoted) {
  ScratchFolder folder;
  ScopedEnv state("XDG_STATE_HOME", folder.path() + "/state");
  const std::string secret_text = "setting_khz=6060 my private words that stay private\n";
  const std::string secret = folder.path() + "/private";
  std::ofstream(secret) << secret_text;
  std::string error;
  ASSERT_TRUE(WriteLinkRecord("COM1", {LastFrequency{6060, 6060000}, std::nullopt}, &error));
  const std::string path = LastFrequencyPath("COM3");
  fs::create_symlink(secret, path);
  std::string warning;
  EXPECT_EQ(ReadLinkRecord("COM3", &warning), std::nullopt);
  EXPECT_EQ(warning,
            "the last frequency kept in \"" + path + "\" is ignored: it is a symbolic link");
  for (const bool forget : {false, true}) {
    const bool written =
        forget ? ForgetModuleRegisters("COM3", &error)
               : WriteLinkRecord("COM3", {LastFrequency{7074, 7074000}, k6060Registers}, &error);
    EXPECT_FALSE(written);
    EXPECT_EQ(error, "cannot write \"" + path + "\": it is a symbolic link") << forget;
  }
  EXPECT_EQ(ReadFile(secret), secret_text);
  EXPECT_TRUE(fs::is_symlink(path));
  LinkRecordWatch watch("COM3");
  EXPECT_FALSE(watch.Write({LastFrequency{7074, 7074000}, k6060Registers}, &error));
  EXPECT_EQ(ReadFile(secret), secret_text);

  // The records' folder itself replaced by a link to another folder.
  const std::string elsewhere = folder.path() + "/elsewhere";
  fs::create_directory(elsewhere);
  std::ofstream(elsewhere + "/COM1") << secret_text;
  const fs::path records = fs::path(LastFrequencyPath("COM1")).parent_path();
  fs::remove_all(records);
  fs::create_directory_symlink(elsewhere, records);
  EXPECT_EQ(ReadLinkRecord("COM1", &warning), std::nullopt);
  EXPECT_EQ(warning, "the last frequency kept in \"" + LastFrequencyPath("COM1") +
                         "\" is ignored: \"" + records.string() + "\" is a symbolic link");
  EXPECT_FALSE(WriteLinkRecord("COM1", {LastFrequency{6060, 6060000}, std::nullopt}, &error));
  EXPECT_EQ(error, "\"" + records.string() + "\" is a symbolic link");
  EXPECT_EQ(ReadFile(elsewhere + "/COM1"), secret_text);
  EXPECT_EQ(std::distance(fs::directory_iterator(elsewhere), fs::directory_iterator()), 1);
}

// A FIFO or a device swapped in for a record is refused at once: nothing waits for a writer
// that never comes, nothing is read from a device, and what is there stays.
TEST(StateFolderTest, AFifoOrADeviceInARecordsPlaceIsRefusedWithoutWaiting) {
  ScratchFolder folder;
  ScopedEnv state("XDG_STATE_HOME", folder.path());
  std::string error;
  ASSERT_TRUE(WriteLinkRecord("COM3", {LastFrequency{6060, 6060000}, std::nullopt}, &error));
  const std::string path = LastFrequencyPath("COM3");
  struct Case {
    const char* what;
    std::function<bool()> make;
  };
  const Case cases[] = {
      {"a FIFO", [&] { return ::mkfifo(path.c_str(), 0600) == 0; }},
      // /dev/null's numbers; only a user allowed to make device nodes (root) can plant one.
      {"a device", [&] { return ::mknod(path.c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(path);
    if (!c.make()) {
      std::cout << "cannot make " << c.what << " here: " << std::strerror(errno) << '\n';
      continue;
    }
    std::string warning;
    EXPECT_EQ(ReadLinkRecord("COM3", &warning), std::nullopt);
    EXPECT_EQ(warning, "the last frequency kept in \"" + path +
                           "\" is ignored: not a regular file (" + c.what + ")");
    EXPECT_FALSE(WriteLinkRecord("COM3", {LastFrequency{7074, 7074000}, std::nullopt}, &error));
    EXPECT_EQ(error, "cannot write \"" + path + "\": not a regular file");
    struct stat status;
    ASSERT_EQ(::lstat(path.c_str(), &status), 0);
    EXPECT_FALSE(S_ISREG(status.st_mode));
    EXPECT_EQ(std::distance(fs::directory_iterator(fs::path(path).parent_path()),
                            fs::directory_iterator()),
              1);
  }
}

}  // namespace
}  // namespace varnel2
