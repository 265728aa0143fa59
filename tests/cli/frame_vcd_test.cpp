// `varnel2ctl frame SETTING --vcd FILE` through the real binary: the file holds the bus levels of
// the very frame that the command prints, in the chosen link's pin sense.

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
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

}  // namespace
