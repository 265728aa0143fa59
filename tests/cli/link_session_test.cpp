// `set` and `upload` run in this process over an adapter library that fails as told, so that
// their messages and exit statuses do not depend on the USB devices of the machine.

#include "cli/link_session.h"

#include <gtest/gtest.h>

#include <QStringList>
#include <cerrno>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "cli/command_line.h"
#include "cli/link_options.h"
#include "cli/run_varnel2ctl.h"
#include "support/fakes.h"
#include "synth/pll.h"
#include "synth/program.h"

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
  // Each line as every message of the command, and last, once, what to do about the first.
  const std::string prefix = "varnel2ctl set: ";
  const std::string invalid_handles[] = {
      "FT_SetBitMode  - Invalid handle...", "FT_SetBaudRate - Invalid handle...",
      "FT_Write - Invalid handle...", "FT_Close - Invalid handle..."};
  const Case cases[] = {
      {"no adapter",
       {{"open", 2}, {"bitmode", 1}, {"baud", 1}, {"write", 1}, {"close", 1}},
       {"FT_Open - Device not found...", invalid_handles[0], invalid_handles[1], invalid_handles[2],
        invalid_handles[3], kNoAdapterHint}},
      {"no permission",
       {{"open", 3}, {"bitmode", 1}, {"baud", 1}, {"write", 1}, {"close", 1}},
       {"FT_Open - Device not opened...", invalid_handles[0], invalid_handles[1],
        invalid_handles[2], invalid_handles[3], kAdapterNotOpenedHint}},
      {"bit mode refused",
       {{"bitmode", 4}},
       {"FT_SetBitMode  - General IO error...",
        "a USB transfer failed: check the cable and plug the adapter in again"}},
      {"baud rate refused", {{"baud", 7}}, {"FT_SetBaudRate - Invalid baud rate..."}},
      {"write failed", {{"write", 10}}, {"FT_Write - Failed to write..."}},
      {"close failed", {{"close", 17}}, {"FT_Close - Other error ..."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> want;
    for (const std::string& line : c.err) want.push_back(prefix + line);
    for (const char* link : {"um232r", "usb-ftdi"}) {
      SCOPED_TRACE(link);
      Rig rig(c.statuses);
      EXPECT_EQ(RunSet({"6063", "--link", link}, rig.seams), 1);
      EXPECT_EQ(OutputLines(rig.err.str()), want);
      EXPECT_EQ(rig.out.str(), "");
    }
  }
}

// A serial port whose line changes fail with a given error from some point on, and which
// counts how often it was opened.
class FailingLinesPort : public SerialPort {
 public:
  struct Record {
    int opens = 0;
    int error = 0;  // line changes fail with it while not 0
    std::string identity;
    std::vector<std::string> identities_asked;
  };
  explicit FailingLinesPort(Record* record) : record_(record) {}
  // The device under the path, as the test sets it; the paths asked for are kept.
  std::string DeviceIdentity(const std::string& device_path) const override {
    record_->identities_asked.push_back(device_path);
    return record_->identity;
  }
  bool Open(const std::string&) override {
    ++record_->opens;
    return true;
  }
  bool ApplySettings() override { return true; }
  bool SetTimeouts(const CommTimeouts&) override { return true; }
  bool SetRts(bool) override { return record_->error == 0; }
  bool SetDtr(bool) override { return record_->error == 0; }
  void Close() override {}
  int LineError() const override { return record_->error; }

 private:
  Record* record_;
};

// Only an error that means the device went away (EIO, ENODEV, ENXIO) has the next operation
// open the port again; others (a port without modem lines) would fail the same way again. The
// port is named by a device path, as Linux names it, on either system: the port is the test's.
TEST(LinkSessionTest, ASerialPortIsReopenedOnlyWhenItsDeviceWentAway) {
  for (const int error : {EIO, ENODEV, ENXIO, ENOTTY, EINVAL, EPERM}) {
    SCOPED_TRACE(error);
    const bool gone = error == EIO || error == ENODEV || error == ENXIO;
    FailingLinesPort::Record record;
    Rig rig({});
    rig.seams.serial_port = [&record] { return std::make_unique<FailingLinesPort>(&record); };
    LinkSession session("serve", *ParseLinkOn(LinkSystem::kLinux, "/dev/ttyUSB9"), rig.seams);
    ASSERT_TRUE(session.Open());
    EXPECT_EQ(session.RecoverSerialPort(), LinkSession::PortState::kOpen);
    record.error = error;
    const auto program = [&] {
      session.ForgetFailedFrame();
      return session.Send([&] {
        SynthSettings settings;
        FindPllSettings(settings, 6063);
        ProgramSynthesizer(session.bus(), session.sleeper(), settings, 127);
      });
    };
    EXPECT_TRUE(program());
    EXPECT_EQ(session.failures(), 1u);
    record.error = 0;
    EXPECT_EQ(session.RecoverSerialPort(),
              gone ? LinkSession::PortState::kReopened : LinkSession::PortState::kOpen);
    EXPECT_EQ(record.opens, gone ? 2 : 1);
    EXPECT_EQ(rig.err.str().find("reopened serial port \"/dev/ttyUSB9\"") != std::string::npos,
              gone)
        << rig.err.str();
    // Once reopened, it stays open until the device goes away again.
    EXPECT_EQ(session.RecoverSerialPort(), LinkSession::PortState::kOpen);
    EXPECT_TRUE(program());
    EXPECT_EQ(session.failures(), 1u);
  }
}

// After its device went away, the port is opened again only on the device first opened: another
// one under the name is not even opened (an open already raises a UART's lines), and said.
TEST(LinkSessionTest, ASerialPortIsReopenedOnlyOnTheDeviceFirstOpened) {
  struct Case {
    const char* name;
    std::string first;  // the device under the name at the first open
    std::string now;    // ... and when it is reopened
    bool reopened;
  };
  const Case cases[] = {
      {"the same adapter", "USB 0403:6001 serial A5", "USB 0403:6001 serial A5", true},
      {"another adapter", "USB 0403:6001 serial A5", "USB 0403:6001 serial B6", false},
      {"another device number", "device 188:0", "device 188:1", false},
      // Not told now: the open says what is there (here, a port that opens).
      {"nothing told now", "USB 0403:6001 serial A5", "", true},
      // Not told at first: nothing to hold it to.
      {"nothing told at first", "", "device 188:1", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FailingLinesPort::Record record;
    record.identity = c.first;
    Rig rig({});
    rig.seams.serial_port = [&record] { return std::make_unique<FailingLinesPort>(&record); };
    LinkSession session("serve", *ParseLinkOn(LinkSystem::kLinux, "/dev/ttyUSB9"), rig.seams);
    ASSERT_TRUE(session.Open());
    record.error = EIO;
    session.ForgetFailedFrame();
    EXPECT_TRUE(session.Send([&] {
      SynthSettings settings;
      FindPllSettings(settings, 6063);
      ProgramSynthesizer(session.bus(), session.sleeper(), settings, 127);
    }));
    EXPECT_EQ(session.failures(), 1u);
    record.error = 0;
    record.identity = c.now;
    for (int attempt = 0; attempt < 2; ++attempt) {
      const LinkSession::PortState state = session.RecoverSerialPort();
      if (c.reopened) {
        EXPECT_EQ(state,
                  attempt == 0 ? LinkSession::PortState::kReopened : LinkSession::PortState::kOpen);
      } else {
        EXPECT_EQ(state, LinkSession::PortState::kNotOpen);
      }
    }
    EXPECT_EQ(record.opens, c.reopened ? 2 : 1);
    for (const std::string& path : record.identities_asked) EXPECT_EQ(path, "/dev/ttyUSB9");
    const std::string refusal =
        "varnel2ctl serve: not reopening serial port \"/dev/ttyUSB9\": it now leads to another "
        "device (" +
        c.now + ") than the one first opened (" + c.first +
        "); it is used again once that one is back\n";
    EXPECT_EQ(rig.err.str().find(refusal) != std::string::npos, !c.reopened) << rig.err.str();
    if (!c.reopened) {
      // The first device back: opened again.
      record.identity = c.first;
      EXPECT_EQ(session.RecoverSerialPort(), LinkSession::PortState::kReopened);
      EXPECT_EQ(record.opens, 2);
    }
  }
}

TEST(SetWithFailingAdapterTest, AnAdapterThatWorksGivesExitZeroAndNoMessage) {
  Rig rig({});
  EXPECT_EQ(RunSet({"6063", "--link", "um232r"}, rig.seams), 0);
  EXPECT_EQ(rig.err.str(), "");
  EXPECT_EQ(rig.out.str(), "");
}

// The write of the third and fifth frames fails, each with the library's own words for it.
class FailingBlocksLibrary : public FakeFtdiLibrary {
 public:
  FtStatus Write(FtHandle handle, const uint8_t* data, uint32_t count, uint32_t* written) override {
    const FtStatus status = FakeFtdiLibrary::Write(handle, data, count, written);
    ++frames_written_;
    failed_ = frames_written_ == 3 || frames_written_ == 5;
    return failed_ ? 4 : status;
  }
  std::string ErrorText() const override { return failed_ ? "usb bulk write failed" : ""; }

 private:
  int frames_written_ = 0;
  bool failed_ = false;
};

// Blocks 1 and 2 go out; block 3's write fails, is reported with its cause, and the upload
// ends there instead of going on (and repeating the failure for a dead adapter).
TEST(UploadWithFailingAdapterTest, StopsAfterTheFirstBlockWhoseCallsFailed) {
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
  EXPECT_EQ(OutputLines(err.str()),
            (std::vector<std::string>{
                "varnel2ctl upload: block 1 of 16 sent", "varnel2ctl upload: block 2 of 16 sent",
                "varnel2ctl upload: FT_Write - General IO error...",
                std::string("  ") + kAdapterLibrary + ": usb bulk write failed",
                "varnel2ctl upload: a USB transfer failed: check the cable and plug the adapter "
                "in again",
                "varnel2ctl upload: block 3 of 16 not sent"}));
  EXPECT_EQ(out.str(), "");
}

// A library with its own words for every failure: they follow each message of the frame.
TEST(SetWithFailingAdapterTest, TheLibrarysCauseFollowsEachMessage) {
  class WordyLibrary : public FakeFtdiLibrary {
   public:
    std::string ErrorText() const override { return calls.empty() ? "" : "why: " + calls.back(); }
  };
  LinkSeams seams;
  std::ostringstream out;
  std::ostringstream err;
  seams.ftdi_library = [] {
    auto library = std::make_unique<WordyLibrary>();
    library->status = {{"open", 3}, {"close", 1}};
    return library;
  };
  seams.out = &out;
  seams.err = &err;
  EXPECT_EQ(RunSet({"6063", "--link", "um232r"}, seams), 1);
  const std::vector<std::string> lines = OutputLines(err.str());
  ASSERT_EQ(lines.size(), 5u) << err.str();
  EXPECT_EQ(lines[0], "varnel2ctl set: FT_Open - Device not opened...");
  EXPECT_EQ(lines[1].rfind(std::string("  ") + kAdapterLibrary + ": why: FT_Open", 0), 0u)
      << lines[1];
  EXPECT_EQ(lines[2], "varnel2ctl set: FT_Close - Invalid handle...");
  EXPECT_EQ(lines[3].rfind(std::string("  ") + kAdapterLibrary + ": why: FT_Close", 0), 0u)
      << lines[3];
  EXPECT_EQ(lines[4].rfind("varnel2ctl set: the adapter is there but cannot be opened", 0), 0u)
      << lines[4];
}

}  // namespace
}  // namespace varnel2::cli
