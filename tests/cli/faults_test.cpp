// Bad input and faults at the command line: read errors, output that cannot be written,
// negative and repeated options, control characters and names that are not UTF-8, and decoding
// as a stream. The cases run the real varnel2ctl through /bin/sh, so that they can hand it raw
// bytes, a directory as standard input or /dev/full as standard output.

#include <dirent.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <unistd.h>

#include <QByteArray>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <QTemporaryDir>
#include <climits>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "cli/run_varnel2ctl.h"

namespace {

using varnel2::testing::OutputLines;
using varnel2::testing::RunVarnel2ctl;
using varnel2::testing::Varnel2ctlRun;

// Runs `script` with sh in `directory`; "$0" is varnel2ctl. Standard input is empty unless the
// script redirects it.
Varnel2ctlRun RunScript(const std::string& script, const QString& directory) {
  QProcess process;
  process.setWorkingDirectory(directory);
  // As from a terminal, whatever the test runner ignores: a shell cannot undo an ignored
  // SIGPIPE for the commands it starts.
  process.setChildProcessModifier([] { std::signal(SIGPIPE, SIG_DFL); });
  process.start(QStringLiteral("/bin/sh"),
                {QStringLiteral("-c"), QString::fromStdString(script), VARNEL2CTL_PATH});
  Varnel2ctlRun run;
  if (!process.waitForStarted(60000)) {
    ADD_FAILURE() << "sh did not start";
    return run;
  }
  process.closeWriteChannel();
  if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit) {
    ADD_FAILURE() << "sh did not finish normally";
    return run;
  }
  run.exit_code = process.exitCode();
  run.out = process.readAllStandardOutput().toStdString();
  run.err = process.readAllStandardError().toStdString();
  return run;
}

struct ScriptCase {
  std::string name;
  std::string script;
  int exit_code;
  std::string err;  // the whole of standard error
  std::string out = "";
};

class FaultsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    ASSERT_TRUE(QDir(dir_.path()).mkdir(QStringLiteral("folder")));
  }

  void RunCases(const std::vector<ScriptCase>& cases) {
    for (const ScriptCase& c : cases) {
      SCOPED_TRACE(c.name + ": " + c.script);
      const Varnel2ctlRun run = RunScript(c.script, dir_.path());
      EXPECT_EQ(run.exit_code, c.exit_code);
      EXPECT_EQ(run.err, c.err);
      EXPECT_EQ(run.out, c.out);
    }
  }

  // Qt cannot remove what it cannot name: the files are removed by their bytes.
  void TearDown() override {
    const std::string path = QFile::encodeName(dir_.path()).toStdString();
    if (DIR* directory = ::opendir(path.c_str())) {
      while (const dirent* entry = ::readdir(directory)) {
        ::unlink((path + "/" + entry->d_name).c_str());
      }
      ::closedir(directory);
    }
  }

  bool Exists(const std::string& name) const {
    return ::access((QFile::encodeName(dir_.path()).toStdString() + "/" + name).c_str(), F_OK) == 0;
  }

  // The name's bytes as they are: a QString would misread those that are not UTF-8.
  void WriteFile(const std::string& name, const std::string& bytes) {
    const std::string path = QFile::encodeName(dir_.path()).toStdString() + "/" + name;
    std::ofstream file(path, std::ios::binary);
    file << bytes;
    file.close();
    ASSERT_TRUE(file) << path;
  }

  QTemporaryDir dir_;
};

// A directory where a file is read: a message naming it and exit 1, never an abort.
TEST_F(FaultsTest, ReadErrorsAreMessagesNamingTheFile) {
  RunCases({
      {"decode a directory", "exec \"$0\" decode folder", 1,
       "varnel2ctl decode: cannot read \"folder\": Is a directory\n"},
      {"decode a directory as standard input", "exec \"$0\" decode < folder", 1,
       "varnel2ctl decode: cannot read \"standard input\": Is a directory\n"},
      {"decode -, a directory", "exec \"$0\" decode - < folder", 1,
       "varnel2ctl decode: cannot read \"standard input\": Is a directory\n"},
      {"upload a directory", "exec \"$0\" upload eeprom folder --link sim", 1,
       "varnel2ctl upload: cannot read \"folder\": Is a directory\n"},
  });
}

// Every command whose report cannot be written says so and fails.
TEST_F(FaultsTest, OutputThatCannotBeWrittenFailsEveryCommand) {
  const std::string full = "cannot write standard output: No space left on device\n";
  RunCases({
      {"frame", "exec \"$0\" frame 6060 > /dev/full", 1, "varnel2ctl frame: " + full},
      {"set, sim", "exec \"$0\" set 6060 --link sim > /dev/full", 1, "varnel2ctl set: " + full},
      {"set, sim-serial", "exec \"$0\" set 6060 --link sim-serial > /dev/full", 1,
       "varnel2ctl set: " + full},
      {"decode", "\"$0\" frame 6060 | \"$0\" decode > /dev/full", 1, "varnel2ctl decode: " + full},
      {"pll", "exec \"$0\" pll 20..30000 > /dev/full", 1, "varnel2ctl pll: " + full},
      {"help", "exec \"$0\" --help > /dev/full", 1, "varnel2ctl: " + full},
      {"command help", "exec \"$0\" set --help > /dev/full", 1, "varnel2ctl set: " + full},
  });
}

// Slow (its 16 pauses), so on its own: the upload's report is lost as well.
TEST_F(FaultsTest, UploadWhoseReportCannotBeWrittenFails) {
  WriteFile("image.bin", std::string(256, '\x5A'));
  const Varnel2ctlRun run =
      RunScript("exec \"$0\" upload eeprom image.bin --link sim > /dev/full", dir_.path());
  EXPECT_EQ(run.exit_code, 1);
  const std::vector<std::string> lines = OutputLines(run.err);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(),
            "varnel2ctl upload: cannot write standard output: No space left on device");
}

// Output into a pipe whose reader has gone (`| true`, `| head -1`) is an ordinary write error
// with its exit status, never a death by SIGPIPE. "$?" is varnel2ctl's status.
TEST_F(FaultsTest, APipeWhoseReaderHasGoneIsAWriteError) {
  RunCases({
      {"pll, more than a pipe holds", "{ \"$0\" pll 20..30000; echo \"status $?\" >&2; } | true", 0,
       "varnel2ctl pll: cannot write standard output: Broken pipe\nstatus 1\n"},
  });
}

// Slow (its 16 pauses), so on its own. The progress on standard error goes into a pipe that
// closes after the first line: the upload still sends every block, rather than leave a
// partial image, and the lost report fails it; the module's report on standard output is
// whole.
TEST_F(FaultsTest, AnUploadWhoseProgressPipeClosesSendsEveryBlockAndFails) {
  WriteFile("image.bin", std::string(256, '\x5A'));
  const Varnel2ctlRun run = RunScript(
      "{ \"$0\" upload eeprom image.bin --link sim 2>&1 >report.txt; echo \"status $?\" >&2; } "
      "| head -n 1",
      dir_.path());
  EXPECT_EQ(run.out, "varnel2ctl upload: block 1 of 16 sent\n");
  EXPECT_EQ(run.err, "status 1\n");
  std::ifstream report(QFile::encodeName(dir_.path()).toStdString() + "/report.txt");
  std::vector<std::string> lines;
  for (std::string line; std::getline(report, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 17u);
  EXPECT_EQ(lines[15].rfind("D0 F0 5A ", 0), 0u) << lines[15];

  // The module's report into a reader that is gone: said on standard error.
  const Varnel2ctlRun report_lost =
      RunScript("{ \"$0\" upload -q eeprom image.bin --link sim; echo \"status $?\" >&2; } | true",
                dir_.path());
  EXPECT_EQ(report_lost.err,
            "varnel2ctl upload: cannot write standard output: Broken pipe\nstatus 1\n");
}

TEST_F(FaultsTest, NegativeSettingsAreOutOfRangeAndRepeatedOptionsAreUsageErrors) {
  RunCases({
      {"frame -5", "exec \"$0\" frame -5", 2,
       "varnel2ctl frame: setting -5 is outside 20..30000\n"},
      {"set -1", "exec \"$0\" set -1 --link sim", 2,
       "varnel2ctl set: setting -1 is outside 20..30000\n"},
      {"set, the setting last", "exec \"$0\" set --link sim -6063", 2,
       "varnel2ctl set: setting -6063 is outside 20..30000\n"},
      {"negative trim", "exec \"$0\" frame 6063 --trim -1", 2,
       "varnel2ctl frame: trim -1 is outside 0..255\n"},
      {"negative trim and setting", "exec \"$0\" frame -7 --trim -1", 2,
       "varnel2ctl frame: setting -7 is outside 20..30000\n"},
      {"two links", "exec \"$0\" set 6060 --link sim --link um232r", 2,
       "varnel2ctl set: --link is given more than once\n"},
      {"two links, = form", "exec \"$0\" set 6060 --link=sim --link=sim", 2,
       "varnel2ctl set: --link is given more than once\n"},
      {"two trims", "exec \"$0\" frame 6060 --trim 1 --trim 2", 2,
       "varnel2ctl frame: --trim is given more than once\n"},
      {"two senses", "exec \"$0\" decode --link um232r --link usb-ftdi", 2,
       "varnel2ctl decode: --link is given more than once\n"},
      {"two links to upload", "exec \"$0\" upload ram x.bin --link sim --link sim", 2,
       "varnel2ctl upload: --link is given more than once\n"},
  });
}

// Input's control characters reach the terminal escaped; names that are not UTF-8 are used as
// given and shown escaped.
TEST_F(FaultsTest, MessagesEscapeControlCharactersAndBytesThatAreNotUtf8) {
  RunCases({
      {"decode echoes an item", "printf 'FF \\033[2J\\n' | exec \"$0\" decode", 1,
       "varnel2ctl decode: item 2 \"\\x1B[2J\" is not a two-digit hexadecimal byte\n"},
      {"a link's name", "exec \"$0\" set 6060 --link \"$(printf 'sim\\033]0;x\\007')\"", 2,
       "varnel2ctl set: unknown link \"sim\\x1B]0;x\\x07\": give COM1..COM10, a device path "
       "(/dev/...), um232r[:SERIAL], usb-ftdi[:SERIAL], sim or sim-serial\n"},
      {"a file name with a line end", "exec \"$0\" decode \"$(printf 'a\\nb')\"", 1,
       "varnel2ctl decode: cannot open \"a\\x0Ab\": No such file or directory\n"},
      {"a file name in Latin-1", "exec \"$0\" decode \"$(printf 'lat\\351.txt')\"", 1,
       "varnel2ctl decode: cannot open \"lat\\xE9.txt\": No such file or directory\n"},
      {"an image in Latin-1", "exec \"$0\" upload ram \"$(printf 'lat\\351.bin')\" --link sim", 1,
       "varnel2ctl upload: cannot open \"lat\\xE9.bin\": No such file or directory\n"},
      {"a dump in Latin-1", "exec \"$0\" frame 6060 --vcd \"$(printf 'no/lat\\351.vcd')\"", 1,
       "varnel2ctl frame: cannot open \"no/lat\\xE9.vcd\": No such file or directory\n"},
      {"UTF-8 stays readable", "exec \"$0\" decode 'Grüße.txt'", 1,
       "varnel2ctl decode: cannot open \"Grüße.txt\": No such file or directory\n"},
  });
}

// The bytes of the name reach the system call: with a file of the name's UTF-8 misreading
// beside it, the one named is read.
TEST_F(FaultsTest, FileNamesThatAreNotUtf8AreUsedAsGiven) {
  const Varnel2ctlRun frame = RunVarnel2ctl({"frame", "6063"});
  ASSERT_EQ(frame.exit_code, 0) << frame.err;
  WriteFile("lat\xE9.txt", frame.out);
  WriteFile("lat\xEF\xBF\xBD.txt", "XY\n");
  const Varnel2ctlRun decode =
      RunScript("exec \"$0\" decode \"$(printf 'lat\\351.txt')\"", dir_.path());
  EXPECT_EQ(decode.exit_code, 0) << decode.err;
  EXPECT_EQ(OutputLines(decode.out),
            (std::vector<std::string>{"D2 40 D3 BA 4D: registers 40..42 := D3 BA 4D",
                                      "D2 0C 0A: register 0C := 0A", "D2 13 7F: register 13 := 7F",
                                      "frequency: 6063.291 kHz"}));

  const Varnel2ctlRun vcd =
      RunScript("exec \"$0\" frame 6063 --vcd \"$(printf 'lat\\351.vcd')\"", dir_.path());
  EXPECT_EQ(vcd.exit_code, 0) << vcd.err;
  EXPECT_TRUE(Exists("lat\xE9.vcd"));
  EXPECT_FALSE(Exists("lat\xEF\xBF\xBD.vcd"))
      << "the dump must land under the name given, not its misreading";
}

TEST_F(FaultsTest, AnImageNamedInLatin1IsTheOneUploaded) {
  WriteFile("lat\xE9.bin", std::string(256, '\x11'));
  WriteFile("lat\xEF\xBF\xBD.bin", std::string(256, '\x22'));
  const Varnel2ctlRun run =
      RunScript("exec \"$0\" upload eeprom \"$(printf 'lat\\351.bin')\" --link sim", dir_.path());
  EXPECT_EQ(run.exit_code, 0) << run.err;
  const std::vector<std::string> lines = OutputLines(run.out);
  ASSERT_EQ(lines.size(), 17u) << run.out;
  EXPECT_EQ(lines[0].rfind("D0 00 11 11 ", 0), 0u) << lines[0];
}

// Decoding is a stream: each transaction is printed while the input is still open, and a
// malformed item ends the command without waiting for the end of the input.
TEST(DecodeStreamTest, PrintsAsTheInputArrivesAndStopsAtTheFirstMalformedItem) {
  const Varnel2ctlRun frame = RunVarnel2ctl({"frame", "6063"});
  ASSERT_EQ(frame.exit_code, 0) << frame.err;
  QProcess process;
  process.start(QStringLiteral(VARNEL2CTL_PATH), {QStringLiteral("decode")});
  ASSERT_TRUE(process.waitForStarted(60000));
  process.write(QByteArray::fromStdString(frame.out));
  QByteArray out;
  QElapsedTimer timer;
  timer.start();
  while (out.count('\n') < 3 && timer.elapsed() < 20000) {
    process.waitForReadyRead(1000);
    out += process.readAllStandardOutput();
  }
  EXPECT_EQ(out.toStdString(),
            "D2 40 D3 BA 4D: registers 40..42 := D3 BA 4D\n"
            "D2 0C 0A: register 0C := 0A\n"
            "D2 13 7F: register 13 := 7F\n")
      << "nothing printed while the input stays open";

  process.write("FF ZZ FF ");
  // Standard input stays open: the command must end on its own.
  const bool finished = process.waitForFinished(20000);
  EXPECT_TRUE(finished) << "a malformed item must end the command at once";
  if (!finished) {
    process.kill();
    process.waitForFinished(10000);
    return;
  }
  EXPECT_EQ(process.exitCode(), 1);
  EXPECT_EQ(process.readAllStandardError().toStdString(),
            "varnel2ctl decode: item 319 \"ZZ\" is not a two-digit hexadecimal byte\n");
  EXPECT_EQ(process.readAllStandardOutput().toStdString(), "");
}

// An item longer than any message shows is malformed at once: endless input without a blank
// (/dev/zero) ends the command.
TEST(DecodeStreamTest, EndlessGarbageEndsAtOnce) {
  const Varnel2ctlRun run = RunVarnel2ctl({"decode", "/dev/zero"});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(
      run.err, "varnel2ctl decode: item 1 \"" + [] {
        std::string zeros;
        for (int i = 0; i < 16; ++i) zeros += "\\x00";
        return zeros;
      }() + "...\" is not a two-digit hexadecimal byte\n");
  EXPECT_EQ(run.out, "");
}

// A serial port that does not open says why, and a classic lock file of a live program (as
// minicom writes it) refuses the port and stays where it is.
TEST(SerialPortFailureTest, SaysWhyAndLeavesALiveProgramsLockFile) {
  char name[PATH_MAX] = {};
  int master = -1;
  int slave = -1;
  ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
  const std::string pty = name;
  QProcess holder;
  holder.start(QStringLiteral("sleep"), {QStringLiteral("60")});
  ASSERT_TRUE(holder.waitForStarted(60000));
  const qint64 pid = holder.processId();
  // A lock folder of this test's own (the port looks in it besides the system's): a lock file
  // for a pseudo-terminal in the system's folder could refuse another test's port when the
  // terminal's number comes round again while tests run in parallel.
  QTemporaryDir locks;
  ASSERT_TRUE(locks.isValid());
  const std::string lock_directory = locks.path().toStdString();
  std::string lock_name = pty.substr(5);
  for (char& c : lock_name) c = c == '/' ? '_' : c;
  const std::string lock = lock_directory + "/LCK.." + lock_name;
  char content[16];
  std::snprintf(content, sizeof content, "%10lld\n", static_cast<long long>(pid));
  std::ofstream(lock, std::ios::binary) << content;

  QTemporaryDir directory;
  ASSERT_TRUE(directory.isValid());
  const std::string folder = directory.path().toStdString();
  struct Case {
    std::string device;
    std::string reason;
  };
  const Case cases[] = {
      {folder + "/absent", "no such device"},
      {folder, "not a terminal device (a directory)"},
      {"/dev/null", "not a terminal device"},
      {pty, "held by another program (PID " + std::to_string(pid) + ", lock file " + lock + ")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.device);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("VARNEL2_COM4"), QString::fromStdString(c.device));
    environment.insert(QStringLiteral("VARNEL2_LOCK_DIR"), locks.path());
    const Varnel2ctlRun run = RunVarnel2ctl({"set", "6063", "--link", "COM4"}, {}, environment);
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.err, "varnel2ctl set: cannot open serial port COM4 (\"" + c.device +
                           "\"): " + c.reason + "\n");
    EXPECT_EQ(run.out, "");
  }
  std::ifstream kept(lock, std::ios::binary);
  std::string kept_content;
  std::getline(kept, kept_content, '\0');
  EXPECT_EQ(kept_content, content) << "the live program's lock file must stay";
  unlink(lock.c_str());
  holder.kill();
  holder.waitForFinished(10000);
  close(slave);
  close(master);
}

}  // namespace
