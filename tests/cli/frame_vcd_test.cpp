// `varnel2ctl frame SETTING --vcd FILE` through the real binary: the file holds the bus levels of
// the very frame that the command prints, in the chosen link's pin sense.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <csignal>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cli/run_varnel2ctl.h"
#include "sim/sim.h"
#include "sim/vcd.h"

namespace {

using varnel2::testing::RunVarnel2ctl;
using varnel2::testing::Varnel2ctlRun;

std::string ReadFile(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  return file.readAll().toStdString();
}

TEST(FrameVcdTest, WritesTheLevelsOfThePrintedFrame) {
  QTemporaryDir directory;
  ASSERT_TRUE(directory.isValid());
  struct Case {
    const char* link;
    int link_mode;
  };
  for (const Case& c : {Case{"um232r", 11}, Case{"usb-ftdi", 12}}) {
    const QString path = directory.filePath(QStringLiteral("frame-%1.vcd").arg(c.link));
    const Varnel2ctlRun plain = RunVarnel2ctl({"frame", "6060", "--link", c.link});
    const Varnel2ctlRun run = RunVarnel2ctl({"frame", "6060", "--link", c.link, "--vcd", path});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, plain.out) << "the printed frame must not change with --vcd";

    std::string error;
    const std::optional<std::vector<uint8_t>> frame = varnel2::sim::ParseHexBytes(run.out, &error);
    ASSERT_TRUE(frame) << error;
    ASSERT_EQ(frame->size(), 317u);

    const std::string vcd = ReadFile(path);
    const std::string comment = "varnel2ctl frame 6060 --trim 127 --link " + std::string(c.link) +
                                "; one step per pin image at 614400 images/s, nominal";
    EXPECT_EQ(vcd, varnel2::sim::LevelsToVcd(varnel2::sim::LevelsFromPinImages(*frame, c.link_mode),
                                             varnel2::sim::kNominalImagesPerSecond, comment))
        << c.link;
    // The dump ends where the 317th image ends: 317 x 1e9 / 614400 ns.
    EXPECT_TRUE(vcd.ends_with("\n#515950\n")) << vcd.substr(vcd.size() - 40);
  }
}

TEST(FrameVcdTest, AFileThatCannotBeWrittenFailsTheCommand) {
  QTemporaryDir directory;
  ASSERT_TRUE(directory.isValid());
  const QString path = directory.filePath(QStringLiteral("no-such-folder/frame.vcd"));
  struct Case {
    QString path;
    std::string err;
  };
  const Case cases[] = {
      {path,
       "varnel2ctl frame: cannot open \"" + path.toStdString() + "\": No such file or directory\n"},
      {"/dev/full", "varnel2ctl frame: cannot write \"/dev/full\": No space left on device\n"},
  };
  for (const Case& c : cases) {
    const Varnel2ctlRun run = RunVarnel2ctl({"frame", "6060", "--vcd", c.path});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, c.err);
  }

  const Varnel2ctlRun missing = RunVarnel2ctl({"frame", "6060", "--vcd"});
  EXPECT_EQ(missing.exit_code, 2);
}

// An existing file that cannot be written in full (here a file size limit) stays as it was,
// and no half-written file is left beside it.
TEST(FrameVcdTest, AFailedWriteLeavesTheOldFileWhole) {
  QTemporaryDir directory;
  ASSERT_TRUE(directory.isValid());
  const QString path = directory.filePath(QStringLiteral("frame.vcd"));
  const std::string old = "an older picture\n";
  {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(old.data(), static_cast<qint64>(old.size()));
  }
  ASSERT_EQ(::chmod(path.toLocal8Bit().constData(), 0640), 0);

  QProcess process;
  process.setChildProcessModifier([] {
    std::signal(SIGXFSZ, SIG_DFL);
    const rlimit limit{1000, 1000};  // the dump is some 10 KB
    ::setrlimit(RLIMIT_FSIZE, &limit);
  });
  process.start(QStringLiteral(VARNEL2CTL_PATH), {"frame", "6060", "--vcd", path});
  ASSERT_TRUE(process.waitForFinished(60000));
  ASSERT_EQ(process.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(process.exitCode(), 1);
  EXPECT_EQ(process.readAllStandardError().toStdString(),
            "varnel2ctl frame: cannot write \"" + path.toStdString() + "\": File too large\n");
  EXPECT_EQ(process.readAllStandardOutput().toStdString(), "");
  EXPECT_EQ(ReadFile(path), old);
  EXPECT_EQ(
      QDir(directory.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
      QStringList{"frame.vcd"});

  // Without the limit the file is replaced, and keeps its permissions.
  const Varnel2ctlRun run = RunVarnel2ctl({"frame", "6060", "--vcd", path});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_TRUE(ReadFile(path).starts_with("$comment")) << ReadFile(path).substr(0, 40);
  struct stat status;
  ASSERT_EQ(::stat(path.toLocal8Bit().constData(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0640u);
  EXPECT_EQ(
      QDir(directory.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
      QStringList{"frame.vcd"});
}

// What is not a plain file is written as it is: /dev/stdout, whether standard output is a
// pipe or a plain file (which must not be replaced under the shell's feet).
TEST(FrameVcdTest, StandardOutputIsWrittenInPlace) {
  const Varnel2ctlRun plain = RunVarnel2ctl({"frame", "6060"});
  ASSERT_EQ(plain.exit_code, 0);
  const Varnel2ctlRun piped = RunVarnel2ctl({"frame", "6060", "--vcd", "/dev/stdout"});
  ASSERT_EQ(piped.exit_code, 0) << piped.err;
  EXPECT_TRUE(piped.out.starts_with("$comment")) << piped.out.substr(0, 40);
  EXPECT_TRUE(piped.out.ends_with("\n#515950\n" + plain.out)) << piped.out.substr(0, 40);

  // A plain file behind standard output is written through the same file, not replaced: the
  // shell's file keeps its identity.
  QTemporaryDir directory;
  ASSERT_TRUE(directory.isValid());
  const QString out = directory.filePath(QStringLiteral("out.txt"));
  {
    QFile file(out);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  }
  struct stat before;
  ASSERT_EQ(::stat(out.toLocal8Bit().constData(), &before), 0);
  QProcess process;
  process.setStandardOutputFile(out);
  process.start(QStringLiteral(VARNEL2CTL_PATH), {"frame", "6060", "--vcd", "/dev/stdout"});
  ASSERT_TRUE(process.waitForFinished(60000));
  EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
  struct stat after;
  ASSERT_EQ(::stat(out.toLocal8Bit().constData(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_GT(after.st_size, 0);
  EXPECT_EQ(
      QDir(directory.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
      QStringList{"out.txt"});
}

}  // namespace
