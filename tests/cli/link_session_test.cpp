// `set` and `upload` run in this process over an adapter library that fails as told, so that
// their messages and exit statuses do not depend on the USB devices of the machine.

#include <gtest/gtest.h>

#include <QStringList>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "cli/link_options.h"
#include "cli/run_varnel2ctl.h"
#include "support/fakes.h"

namespace varnel2::cli {
namespace {

using testing::FakeFtdiLibrary;
using varnel2::testing::OutputLines;

// The seams of one run: the library is handed over to the session, the streams stay here.
struct Rig {
  explicit Rig(std::map<std::string, FtStatus> statuses) {
    seams.ftdi_library = [statuses] {
      auto library = std::make_unique<FakeFtdiLibrary>();
      library->status = statuses;
      return library;
    };
    seams.out = &out;
    seams.err = &err;
  }
  LinkSeams seams;
  std::ostringstream out;
  std::ostringstream err;
};

TEST(SetWithFailingAdapterTest, PrintsEveryFailingCallAndExitsOne) {
  struct Case {
    std::string name;
    std::map<std::string, FtStatus> statuses;
    std::vector<std::string> err;
  };
  const Case cases[] = {
      {"no adapter",
       {{"open", 2}, {"bitmode", 1}, {"baud", 1}, {"write", 1}, {"close", 1}},
       {"FT_Open - Device not found...", "FT_SetBitMode  - Invalid handle...",
        "FT_SetBaudRate - Invalid handle...", "FT_Write - Invalid handle...",
        "FT_Close - Invalid handle..."}},
      {"no permission",
       {{"open", 3}, {"bitmode", 1}, {"baud", 1}, {"write", 1}, {"close", 1}},
       {"FT_Open - Device not opened...", "FT_SetBitMode  - Invalid handle...",
        "FT_SetBaudRate - Invalid handle...", "FT_Write - Invalid handle...",
        "FT_Close - Invalid handle..."}},
      {"bit mode refused", {{"bitmode", 4}}, {"FT_SetBitMode  - General IO error..."}},
      {"baud rate refused", {{"baud", 7}}, {"FT_SetBaudRate - Invalid baud rate..."}},
      {"write failed", {{"write", 10}}, {"FT_Write - Failed to write..."}},
      {"close failed", {{"close", 17}}, {"FT_Close - Other error ..."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* link : {"um232r", "usb-ftdi"}) {
      SCOPED_TRACE(link);
      Rig rig(c.statuses);
      EXPECT_EQ(RunSet({"6063", "--link", link}, rig.seams), 1);
      EXPECT_EQ(OutputLines(rig.err.str()), c.err);
      EXPECT_EQ(rig.out.str(), "");
    }
  }
}

TEST(SetWithFailingAdapterTest, AnAdapterThatWorksGivesExitZeroAndNoMessage) {
  Rig rig({});
  EXPECT_EQ(RunSet({"6063", "--link", "um232r"}, rig.seams), 0);
  EXPECT_EQ(rig.err.str(), "");
  EXPECT_EQ(rig.out.str(), "");
}

// The write of the third and fifth frames fails: those blocks are not sent, the others are.
class FailingBlocksLibrary : public FakeFtdiLibrary {
 public:
  FtStatus Write(FtHandle handle, const uint8_t* data, uint32_t count, uint32_t* written) override {
    const FtStatus status = FakeFtdiLibrary::Write(handle, data, count, written);
    ++frames_written_;
    return frames_written_ == 3 || frames_written_ == 5 ? 4 : status;
  }

 private:
  int frames_written_ = 0;
};

TEST(UploadWithFailingAdapterTest, SaysSentOnlyForBlocksWhoseCallsAllSucceeded) {
  const std::string image = ::testing::TempDir() + "/varnel2-upload-progress.bin";
  {
    std::ofstream file(image, std::ios::binary);
    file << std::string(256, '\x42');
  }
  LinkSeams seams;
  std::ostringstream out;
  std::ostringstream err;
  seams.ftdi_library = [] { return std::make_unique<FailingBlocksLibrary>(); };
  seams.out = &out;
  seams.err = &err;
  EXPECT_EQ(RunUpload({"eeprom", QString::fromStdString(image), "--link", "um232r"}, seams), 1);
  std::vector<std::string> expected;
  for (int block = 1; block <= 16; ++block) {
    const bool fails = block == 3 || block == 5;
    if (fails) expected.push_back("FT_Write - General IO error...");
    expected.push_back("varnel2ctl upload: block " + std::to_string(block) + " of 16 " +
                       (fails ? "not sent" : "sent"));
  }
  EXPECT_EQ(OutputLines(err.str()), expected);
  EXPECT_EQ(out.str(), "");
}

}  // namespace
}  // namespace varnel2::cli
