// varnel2ctl on an emulated serial port: the real QSerialPort opens the port, and every modem
// line ioctl is recorded with its time and decoded by the virtual module.

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QLockFile>
#include <QTemporaryDir>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "device/emulated_devices.h"
#include "sim/sim.h"

namespace varnel2::device {
namespace {

using std::chrono::milliseconds;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// Line changes of the programming frame: the idle, then transactions of 5, 3 and 3 bytes.
constexpr size_t kFrameChanges = 317;
constexpr size_t kFirstTransactionEnd = 2 + 6 + 27 * 5;  // frame entries before the second
constexpr size_t kUploadBlockChanges = 494;

// A port name of this test alone: QSerialPort's lock file is named after it, and other test
// runs on the machine may use the emulation at the same time.
std::string PortName(const std::string& test) { return "ttyV2" + test + std::to_string(getpid()); }

ChildOptions OnCom3(const EmulatedSerialPort& port) {
  ChildOptions options;
  options.environment.emplace_back(QStringLiteral("VARNEL2_COM3"),
                                   QString::fromStdString(port.Path()));
  return options;
}

ChildRun SetOverCom3(const Testbed& testbed, const EmulatedSerialPort& port) {
  return RunVarnel2ctl(testbed,
                       {QStringLiteral("set"), QStringLiteral("6063"), QStringLiteral("--link"),
                        QStringLiteral("COM3")},
                       OnCom3(port));
}

void ExpectCleanExit(const ChildRun& run, int exit_code) {
  EXPECT_TRUE(run.normal_exit);
  EXPECT_EQ(run.exit_code, exit_code) << run.err;
  EXPECT_THAT(run.err, Not(HasSubstr("Sanitizer")));
  EXPECT_THAT(run.err, Not(HasSubstr("runtime error")));
}

std::vector<sim::LineLevels> Levels(const std::vector<ModemCall>& calls, size_t from, size_t to) {
  std::vector<sim::LineLevels> levels;
  for (size_t i = from; i < to && i < calls.size(); ++i) {
    levels.push_back({calls[i].rts, calls[i].dtr});  // RTS = bus clock, DTR = bus data
  }
  return levels;
}

// The first modem call after the open lowers DTR and RTS together; every later one changes
// exactly one line. Returns false (after failures) when that is not so.
bool ExpectOneCallPerChange(const std::vector<ModemCall>& calls, size_t changes) {
  EXPECT_EQ(calls.size(), 1 + changes) << "one ioctl to lower both lines, then one per change";
  if (calls.empty()) return false;
  const ModemCall& first = calls[0];
  const bool both_lowered =
      (first.kind == ModemCall::Kind::kBitsOff && first.bits == (TIOCM_RTS | TIOCM_DTR)) ||
      (first.kind == ModemCall::Kind::kSet && (first.bits & (TIOCM_RTS | TIOCM_DTR)) == 0);
  EXPECT_TRUE(both_lowered) << "first modem call: kind " << static_cast<int>(first.kind)
                            << ", bits 0x" << std::hex << first.bits;
  int bad = 0;
  for (size_t i = 1; i < calls.size(); ++i) {
    const ModemCall& call = calls[i];
    const bool one_line = call.kind != ModemCall::Kind::kGet &&
                          call.kind != ModemCall::Kind::kSet &&
                          (call.bits == TIOCM_RTS || call.bits == TIOCM_DTR);
    if (!one_line && ++bad <= 3) {
      ADD_FAILURE() << "modem call " << i << " is not one line change: kind "
                    << static_cast<int>(call.kind) << ", bits 0x" << std::hex << call.bits;
    }
  }
  return both_lowered && bad == 0 && calls.size() == 1 + changes;
}

TEST(SerialSetTest, LinesCarryTheFrameOneCallPerChangeWithThePauseAfterTheFirstTransaction) {
  Testbed testbed;
  EmulatedSerialPort port(testbed, PortName("Set"));

  const ChildRun run = SetOverCom3(testbed, port);
  ExpectCleanExit(run, 0);
  const std::vector<ModemCall> calls = port.Calls();
  ASSERT_TRUE(ExpectOneCallPerChange(calls, kFrameChanges));

  // From the lowered lines on, the levels are the frame.
  const sim::DecodeResult frame =
      sim::DecodeLines(Levels(calls, 1, calls.size()), sim::LineLevels{false, false});
  EXPECT_THAT(frame.errors, IsEmpty());
  sim::VirtualModule module;
  EXPECT_THAT(sim::ApplyTransactions(module, frame.transactions),
              ElementsAre("D2 40 D3 BA 4D: registers 40..42 := D3 BA 4D",
                          "D2 0C 0A: register 0C := 0A", "D2 13 7F: register 13 := 7F"));
  EXPECT_EQ(sim::FrequencyLine(module), "frequency: 6063.291 kHz");

  // From the open on (both lines high, as a UART raises them), the module sees no start or
  // stop before the frame: only the one call that lowered both lines at once. (Lowering DTR
  // first would be a start, and the frame's idle then its stop.)
  const sim::LineLevels open_levels{true, true};
  const sim::DecodeResult before_frame = sim::DecodeLines(Levels(calls, 0, 1), open_levels);
  EXPECT_THAT(before_frame.transactions, IsEmpty());
  EXPECT_THAT(before_frame.errors, ElementsAre("entry 1: clock and data changed together"));
  const sim::DecodeResult from_open = sim::DecodeLines(Levels(calls, 0, calls.size()), open_levels);
  EXPECT_EQ(from_open.transactions, frame.transactions);

  // The 10 ms pause lies between the first and the second transaction.
  const size_t last_of_first = 1 + kFirstTransactionEnd - 1;
  const auto pause = calls[last_of_first + 1].time - calls[last_of_first].time;
  EXPECT_GE(pause, milliseconds(10));
}

TEST(SerialUploadTest, EachBlockIs494ChangesFollowedByItsPause) {
  QTemporaryDir directory;
  ASSERT_TRUE(directory.isValid());
  const QString image_path = QDir(directory.path()).filePath(QStringLiteral("image.bin"));
  std::vector<uint8_t> image(256);
  for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 13 + 5);
  {
    QFile file(image_path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(reinterpret_cast<const char*>(image.data()), static_cast<qint64>(image.size()));
  }
  Testbed testbed;
  EmulatedSerialPort port(testbed, PortName("Upload"));

  const ChildRun run = RunVarnel2ctl(testbed,
                                     {QStringLiteral("upload"), QStringLiteral("ram"), image_path,
                                      QStringLiteral("--link"), QStringLiteral("COM3")},
                                     OnCom3(port));
  ExpectCleanExit(run, 0);
  const std::vector<ModemCall> calls = port.Calls();
  ASSERT_TRUE(ExpectOneCallPerChange(calls, 16 * kUploadBlockChanges));

  sim::VirtualModule module;
  for (size_t block = 0; block < 16; ++block) {
    SCOPED_TRACE("block " + std::to_string(block));
    const size_t first = 1 + block * kUploadBlockChanges;
    const sim::DecodeResult decoded =
        sim::DecodeLines(Levels(calls, first, first + kUploadBlockChanges),
                         sim::LineLevels{calls[first - 1].rts, calls[first - 1].dtr});
    EXPECT_THAT(decoded.errors, IsEmpty());
    ASSERT_EQ(decoded.transactions.size(), 1u);
    const std::vector<uint8_t>& bytes = decoded.transactions[0].bytes;
    ASSERT_EQ(bytes.size(), 18u);
    EXPECT_EQ(bytes[0], 0xD2);
    EXPECT_EQ(bytes[1], block * 16);
    module.Apply(decoded.transactions[0]);
    if (block > 0) {
      EXPECT_GE(calls[first].time - calls[first - 1].time, milliseconds(200));
    }
  }
  EXPECT_TRUE(std::equal(image.begin(), image.end(), module.registers.begin()));
}

// The directory where QSerialPort keeps its lock files: the first of its list that is open.
std::string LockDirectory() {
  for (const char* directory : {"/var/lock", "/etc/locks", "/var/spool/locks", "/var/spool/uucp",
                                "/tmp", "/var/tmp", "/var/lock/lockdev", "/run/lock"}) {
    if (access(directory, R_OK | W_OK) == 0) return directory;
  }
  return "/tmp";
}

// Progress into a pipe that closes after its first line (`2>&1 | head -n 1`) is a write error,
// not a death by SIGPIPE between blocks: every block still goes out, the lost report fails the
// upload, and the port's lock file goes with the port.
TEST(SerialUploadTest, AProgressPipeThatClosesStillSendsEveryBlockAndLeavesNoLock) {
  QTemporaryDir directory;
  ASSERT_TRUE(directory.isValid());
  const QString image_path = WriteImageFile(directory.path(), '\x5A');
  Testbed testbed;
  EmulatedSerialPort port(testbed, PortName("Pipe"));
  ChildOptions options = OnCom3(port);
  options.output_into = QStringLiteral("head -n 1");
  const ChildRun run = RunVarnel2ctl(testbed,
                                     {QStringLiteral("upload"), QStringLiteral("ram"), image_path,
                                      QStringLiteral("--link"), QStringLiteral("COM3")},
                                     options);
  EXPECT_TRUE(run.normal_exit) << "ended by signal " << run.exit_code - 128;
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.out, "varnel2ctl upload: block 1 of 16 sent\n");
  EXPECT_EQ(port.Calls().size(), 1 + 16 * kUploadBlockChanges);
  const std::string lock = LockDirectory() + "/LCK.." + port.Path().substr(5);
  EXPECT_NE(access(lock.c_str(), F_OK), 0) << lock << " is left behind";
}

// A port that another program holds: through an flock on the device (as picocom takes), the
// lock file that a Qt program (QSerialPort, QLockFile) keeps while it has the port, or a classic
// lock file with the holder's PID (minicom, cu).
class SerialHeldPortTest : public ::testing::TestWithParam<const char*> {};

TEST_P(SerialHeldPortTest, IsRefusedWithoutTouchingTheLinesAndOpensOnceFreed) {
  const std::string holder = GetParam();
  Testbed testbed;
  EmulatedSerialPort port(testbed, PortName(holder));
  int held_fd = -1;
  std::optional<QLockFile> lock_file;
  std::string classic_lock_file;
  if (holder == "Flock") {
    held_fd = open(port.TestbedPath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(held_fd, 0) << port.TestbedPath();
    ASSERT_EQ(flock(held_fd, LOCK_EX | LOCK_NB), 0);
  } else if (holder == "QtLockFile") {
    lock_file.emplace(QString::fromStdString(LockDirectory() + "/LCK.." + port.Path().substr(5)));
    ASSERT_TRUE(lock_file->tryLock(0)) << lock_file->error();
  } else {
    classic_lock_file = LockDirectory() + "/LCK.." + port.Path().substr(5);
    FILE* file = std::fopen(classic_lock_file.c_str(), "wx");
    ASSERT_NE(file, nullptr) << classic_lock_file;
    std::fprintf(file, "%10d\n", static_cast<int>(getpid()));
    std::fclose(file);
  }

  const ChildRun refused = SetOverCom3(testbed, port);
  ExpectCleanExit(refused, 1);
  EXPECT_THAT(refused.err, HasSubstr("cannot open serial port COM3"));
  EXPECT_THAT(refused.err, HasSubstr("PID " + std::to_string(getpid())));
  EXPECT_THAT(port.Calls(), IsEmpty());

  if (held_fd >= 0) close(held_fd);
  lock_file.reset();
  if (!classic_lock_file.empty()) std::remove(classic_lock_file.c_str());
  const ChildRun freed = SetOverCom3(testbed, port);
  ExpectCleanExit(freed, 0);
  EXPECT_EQ(port.Calls().size(), 1 + kFrameChanges);
}

INSTANTIATE_TEST_SUITE_P(Holders, SerialHeldPortTest,
                         ::testing::Values("Flock", "QtLockFile", "ClassicLockFile"),
                         [](const auto& info) { return std::string(info.param); });

TEST(SerialMissingPortTest, IsAnErrorNamingThePortAndNothingIsDriven) {
  Testbed testbed;
  EmulatedSerialPort port(testbed, PortName("Missing"));
  ChildOptions options;
  options.environment.emplace_back(QStringLiteral("VARNEL2_COM3"),
                                   QString::fromStdString(port.Path() + "-absent"));
  const ChildRun run = RunVarnel2ctl(testbed,
                                     {QStringLiteral("set"), QStringLiteral("6063"),
                                      QStringLiteral("--link"), QStringLiteral("COM3")},
                                     options);
  ExpectCleanExit(run, 1);
  EXPECT_THAT(run.err, HasSubstr("cannot open serial port COM3"));
  EXPECT_THAT(run.err, HasSubstr("no such device"));
  EXPECT_THAT(port.Calls(), IsEmpty());
}

}  // namespace
}  // namespace varnel2::device
