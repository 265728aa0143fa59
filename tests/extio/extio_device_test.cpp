// The DLL's behaviour behind its entry points, with the adapter and the serial port replaced at
// their seams: requests return at once, the newest wins, the host hears of the LO the module
// gives (once), a stop lets the frame on the bus finish, and a failed frame is tried again.

#include "extio/extio_device.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <vector>

#include "common/last_frequency.h"
#include "extio/extio_link.h"
#include "link/scoped_env.h"
#include "remote/rigctl_protocol.h"
#include "support/fakes.h"
#include "synth/pll.h"

namespace varnel2::extio {
namespace {

using testing::DecodedLoHz;
using testing::GatedAdapterState;
using testing::GatedServices;

// The LO the module gives when asked for lo_hz, as the search computes it.
int64_t ReachableLoHz(int64_t lo_hz, int32_t offset_khz = 0) {
  const std::optional<remote::AskedFrequency> asked = remote::ParseFrequency(std::to_string(lo_hz));
  SynthSettings settings;
  FindPllSettingsHz(settings, static_cast<int32_t>(asked->khz - offset_khz),
                    asked->hz - 1000 * int64_t{offset_khz});
  return TrueFrequencyHz(settings) + 1000 * int64_t{offset_khz};
}

struct Recorded {
  std::mutex mutex;
  std::vector<int> statuses;
  std::vector<std::string> messages;
  std::vector<std::string> log;
  std::vector<int> Statuses() {
    std::lock_guard<std::mutex> lock(mutex);
    return statuses;
  }
};

// A state folder of the test's own, empty: the links' records of tests run at once must not
// meet.
std::string FreshStateFolder() {
  const std::filesystem::path folder =
      std::filesystem::path(::testing::TempDir()) /
      (std::string("extio-state-") +
       ::testing::UnitTest::GetInstance()->current_test_info()->name());
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  return folder.string();
}

class ExtioDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override { MakeDevice(GatedServices(adapter)); }

  void MakeDevice(LinkServices services, std::chrono::milliseconds linger = LoWorker::kLinger) {
    device = std::make_unique<ExtioDevice>(
        std::move(services), "",
        [this](const std::string& line) {
          std::lock_guard<std::mutex> lock(recorded.mutex);
          recorded.log.push_back(line);
        },
        linger);
    device->SetHost({[this](int status) {
                       std::lock_guard<std::mutex> lock(recorded.mutex);
                       recorded.statuses.push_back(status);
                     },
                     [this](int kind, const std::string& text) {
                       std::lock_guard<std::mutex> lock(recorded.mutex);
                       recorded.messages.push_back(std::to_string(kind) + " " + text);
                     }});
    // No owner: the link itself.
    device->SetSetting(3, "0");
    device->SetSetting(0, "um232r");
    device->Init();
  }

  // SetLo on another thread; true when it returned within five seconds.
  bool SetLoReturns(int64_t lo_hz, int64_t* result) {
    auto call = std::async(std::launch::async, [&] { return device->SetLo(lo_hz); });
    if (call.wait_for(std::chrono::seconds(5)) != std::future_status::ready) return false;
    *result = call.get();
    return true;
  }

  // A new adapter, device and record, for the next case of a table.
  void Reset() {
    adapter = std::make_shared<GatedAdapterState>();
    {
      std::lock_guard<std::mutex> lock(recorded.mutex);
      recorded.statuses.clear();
      recorded.messages.clear();
      recorded.log.clear();
    }
    MakeDevice(GatedServices(adapter));
  }

  // Until the worker has nothing to do (the frames sent, the host told).
  void WaitUntil(const std::function<bool()>& done) {
    for (int i = 0; i < 5000 && !done(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  bool Logged(const std::string& text) {
    std::lock_guard<std::mutex> lock(recorded.mutex);
    for (const std::string& line : recorded.log) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }

  const std::string state_folder = FreshStateFolder();
  const testing::ScopedEnv state_home{testing::kStateHomeVariable,
                                      testing::StateHomeValue(state_folder)};
  std::shared_ptr<GatedAdapterState> adapter = std::make_shared<GatedAdapterState>();
  Recorded recorded;
  std::unique_ptr<ExtioDevice> device;
};

TEST_F(ExtioDeviceTest, RequestsReturnWhileAFrameIsOnTheBusAndTheNewestWins) {
  adapter->CloseGate();
  device->Start(7050000);
  ASSERT_TRUE(adapter->WaitForWrites(1));
  // The first frame is held on the bus; a burst of requests must neither wait for it nor queue.
  const std::vector<int64_t> burst = {7051000, 7052000, 7053000, 7054000, 7060000};
  for (int64_t lo : burst) {
    int64_t result = -1;
    ASSERT_TRUE(SetLoReturns(lo, &result)) << "SetLo(" << lo << ") waited for the frame";
    EXPECT_EQ(result, 0);
    EXPECT_EQ(device->Lo(), lo) << "while waiting, the LO is the newest asked";
  }
  adapter->OpenGate();
  auto worker = std::async(std::launch::async, [&] {
    while (adapter->FrameCount() < 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  ASSERT_EQ(worker.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  device->Stop();
  EXPECT_EQ(adapter->FrameCount(), 2u) << "the first request and the newest, nothing between";
  EXPECT_EQ(DecodedLoHz({adapter->frames.back()}), ReachableLoHz(burst.back()));
  EXPECT_EQ(DecodedLoHz({adapter->frames.front()}), ReachableLoHz(7050000));
}

TEST_F(ExtioDeviceTest, TheHostHearsOfAnotherLoOnlyWhenTheModuleCannotGiveTheOneAsked) {
  // 7050 kHz is reached exactly, the others are not.
  for (int64_t asked : {int64_t{7050000}, int64_t{8063000}, int64_t{14074321}}) {
    SCOPED_TRACE(asked);
    Reset();
    const int64_t reached = ReachableLoHz(asked);
    device->Start(asked);
    WaitUntil([&] { return adapter->FrameCount() == 1; });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    device->Stop();
    EXPECT_EQ(recorded.Statuses(),
              reached == asked ? std::vector<int>{} : std::vector<int>{kStatusLoChanged});
    EXPECT_EQ(device->Lo(), reached);
    EXPECT_EQ(DecodedLoHz(adapter->frames), reached);
  }
}

TEST_F(ExtioDeviceTest, AskingAgainForTheLoReachedNeitherLoopsNorSendsAFrame) {
  device->Start(8063000);
  const int64_t reached = ReachableLoHz(8063000);
  ASSERT_NE(reached, 8063000);
  WaitUntil([&] { return !recorded.Statuses().empty(); });
  ASSERT_EQ(recorded.Statuses(), std::vector<int>{kStatusLoChanged});
  EXPECT_EQ(device->Lo(), reached);
  // The host reads GetHWLO and tunes there.
  int64_t result = -1;
  ASSERT_TRUE(SetLoReturns(device->Lo(), &result));
  EXPECT_EQ(result, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  device->Stop();
  EXPECT_EQ(recorded.Statuses(), std::vector<int>{kStatusLoChanged});
  EXPECT_EQ(adapter->FrameCount(), 1u) << "the module already gives that LO";
  EXPECT_EQ(device->Lo(), reached);
}

TEST_F(ExtioDeviceTest, StopLetsTheFrameOnTheBusFinishAndDropsWhatWaits) {
  adapter->CloseGate();
  device->Start(7050000);
  ASSERT_TRUE(adapter->WaitForWrites(1));
  int64_t result = -1;
  ASSERT_TRUE(SetLoReturns(9000000, &result));
  auto stop = std::async(std::launch::async, [&] { device->Stop(); });
  EXPECT_EQ(stop.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout)
      << "Stop returned with the frame still on the bus";
  adapter->OpenGate();
  ASSERT_EQ(stop.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(adapter->FrameCount(), 1u);
  EXPECT_EQ(adapter->calls.back(), "FT_Close") << "the frame ended with the adapter closed";
  EXPECT_EQ(DecodedLoHz(adapter->frames), ReachableLoHz(7050000));
}

TEST_F(ExtioDeviceTest, AFailedFrameIsReportedAndTheNextRequestTriesTheLinkAgain) {
  device->HostSupportsLogging();
  adapter->open_status = 2;  // no device at the first frame
  device->Start(7050000);
  WaitUntil([&] { return device->Status() == 1; });
  ASSERT_EQ(device->Status(), 1);
  {
    std::lock_guard<std::mutex> lock(recorded.mutex);
    ASSERT_FALSE(recorded.messages.empty());
    EXPECT_NE(recorded.messages.front().find(std::to_string(kMessageError) + " Varnel-2: FT_Open"),
              std::string::npos)
        << recorded.messages.front();
    bool logged = false;
    for (const std::string& line : recorded.log)
      logged |= line.find("FT_Open") != std::string::npos;
    EXPECT_TRUE(logged) << "the user's log names the failing call";
  }
  EXPECT_EQ(device->Lo(), 7050000) << "after a failure, the LO asked";
  device->SetLo(7050000);
  WaitUntil([&] { return device->Status() == 0; });
  device->Stop();
  EXPECT_EQ(device->Status(), 0);
  EXPECT_EQ(DecodedLoHz(adapter->frames), ReachableLoHz(7050000));
}

TEST_F(ExtioDeviceTest, TheRangeEndsAreTunedAndWhatLiesBeyondIsRefusedWithTheEnd) {
  struct Case {
    const char* offset;
    int64_t asked;
    int64_t result;
  };
  for (const Case& c :
       {Case{"0", 20000, 0}, Case{"0", 30000000, 0}, Case{"0", 19999, -20000},
        Case{"0", 30000001, 30000000}, Case{"-5", 15000, 0}, Case{"-5", 14999, -15000},
        Case{"20", 30020000, 0}, Case{"20", 30020001, 30020000}}) {
    SCOPED_TRACE(std::string(c.offset) + " " + std::to_string(c.asked));
    Reset();
    device->SetSetting(2, c.offset);
    device->Start(7050000);
    ASSERT_TRUE(device->WaitIdle(5000));
    EXPECT_EQ(device->SetLo(c.asked), c.result);
    ASSERT_TRUE(device->WaitIdle(5000));
    device->Stop();
    if (c.result == 0) {
      EXPECT_EQ(device->Lo(), ReachableLoHz(c.asked, std::stoi(c.offset)));
    } else {
      EXPECT_EQ(adapter->FrameCount(), 1u) << "nothing sent beyond the range";
      EXPECT_EQ(device->Lo(), ReachableLoHz(7050000, std::stoi(c.offset)));
    }
  }
}

TEST_F(ExtioDeviceTest, ASerialPortThatDoesNotOpenIsOpenedAgainAtTheNextRequest) {
  auto port_state = std::make_shared<std::vector<std::string>>();
  auto opens = std::make_shared<std::atomic<int>>(0);
  MakeDevice(GatedServices(adapter, [opens, port_state] {
    auto port = std::make_unique<testing::RecordingSerialPort>();
    // The first port of the run is held by another program.
    port->open_succeeds = (*opens)++ > 0;
    return port;
  }));
  device->SetSetting(0, "COM14");
  device->Start(7050000);
  WaitUntil([&] { return device->Status() == 1; });
  ASSERT_EQ(device->Status(), 1);
  device->SetLo(7051000);
  WaitUntil([&] { return device->Status() == 0; });
  device->Stop();
  EXPECT_EQ(device->Status(), 0);
  EXPECT_EQ(opens->load(), 2);
  std::lock_guard<std::mutex> lock(recorded.mutex);
  bool named = false;
  for (const std::string& line : recorded.log) {
    named |= line.find("cannot open serial port COM14") != std::string::npos;
  }
  EXPECT_TRUE(named);
}

TEST_F(ExtioDeviceTest, TheVirtualModuleReportsWhatItReceived) {
  auto report = std::make_shared<std::vector<std::string>>();
  LinkServices services = GatedServices(adapter);
  services.module_report = [report](const std::string& line) { report->push_back(line); };
  MakeDevice(std::move(services));
  device->SetSetting(0, "sim");
  device->Start(8063000);
  WaitUntil([&] { return !recorded.Statuses().empty(); });
  device->Stop();
  EXPECT_EQ(recorded.Statuses(), std::vector<int>{kStatusLoChanged});
  EXPECT_EQ(device->Lo(), ReachableLoHz(8063000));
  EXPECT_EQ(adapter->FrameCount(), 0u) << "the virtual module needs no adapter";
  ASSERT_FALSE(report->empty());
  // What the module received ends with the frequency it gives (kHz, a quarter of its output).
  const int64_t hz = ReachableLoHz(8063000);
  char expected[64];
  std::snprintf(expected, sizeof expected, "frequency: %lld.%03lld kHz",
                static_cast<long long>(hz / 1000), static_cast<long long>(hz % 1000));
  EXPECT_EQ(report->back(), expected);
}

}  // namespace
}  // namespace varnel2::extio

namespace varnel2::extio {
namespace {

TEST_F(ExtioDeviceTest, ACalibratedReferenceIsWhatTheSearchAimsWithAndWhatTheHostIsTold) {
  std::string error;
  const std::optional<Reference> reference = ParseReferencePpm("+50", &error);
  ASSERT_TRUE(reference) << error;
  device->SetSetting(4, "+50 ppm");
  device->Start(8063000);
  WaitUntil([&] { return adapter->FrameCount() == 1 && device->WaitIdle(10); });
  device->Stop();
  SynthSettings settings;
  FindPllSettingsHz(settings, 8063, 8063000, *reference);
  EXPECT_EQ(device->Lo(), TrueFrequencyHz(settings, *reference));
  EXPECT_NE(device->Lo(), ReachableLoHz(8063000)) << "the nominal reference would give this";
  // What the module received, read at the nominal reference, is the same registers.
  EXPECT_EQ(DecodedLoHz(adapter->frames), TrueFrequencyHz(settings));
}

}  // namespace
}  // namespace varnel2::extio

namespace varnel2::extio {
namespace {

TEST_F(ExtioDeviceTest, AQuietHostHoldsNoThreadAndTheNextRequestGoesOnOverThePortStillOpen) {
  auto calls = std::make_shared<testing::CallLog>();
  MakeDevice(
      GatedServices(
          adapter, [calls] { return std::make_unique<testing::RecordingSerialPort>(calls.get()); }),
      std::chrono::milliseconds(50));
  device->SetSetting(0, "COM14");
  device->Start(7050000);
  WaitUntil([&] { return !device->WorkerRunning(); });
  ASSERT_FALSE(device->WorkerRunning()) << "the thread ends when no request comes";
  EXPECT_TRUE(device->LinkOpen()) << "and leaves the port open for the next one";
  EXPECT_EQ(device->Lo(), ReachableLoHz(7050000));
  EXPECT_EQ(device->SetLo(7051000), 0);
  EXPECT_TRUE(device->WorkerRunning()) << "a request starts a thread again";
  ASSERT_TRUE(device->WaitIdle(5000));
  EXPECT_EQ(device->Lo(), ReachableLoHz(7051000));
  WaitUntil([&] { return !device->WorkerRunning(); });
  // The DLL unloaded without CloseHW: the port is closed without waiting for any thread.
  device->ReleaseAtUnload();
  EXPECT_FALSE(device->LinkOpen());
  const auto count = [&](const std::string& prefix) {
    int n = 0;
    for (const std::string& call : *calls) n += call.rfind(prefix, 0) == 0 ? 1 : 0;
    return n;
  };
  EXPECT_EQ(count("open "), 1) << "one open for both threads";
  EXPECT_EQ(count("close"), 1);
  EXPECT_EQ(calls->back(), "close");
}

TEST_F(ExtioDeviceTest, WhatTheLinkReceivedIsItsRecordAndAnotherProgramsRecordIsFollowed) {
  std::string warning;
  device->Start(7050000);
  ASSERT_TRUE(device->WaitIdle(5000));
  std::optional<LinkRecord> record = ReadLinkRecord("um232r", &warning);
  ASSERT_TRUE(record && record->frequency && record->registers) << warning;
  EXPECT_EQ(record->frequency->setting_khz, 7050);

  // The same LO again is no news for the module: no frame.
  device->SetLo(7050000);
  ASSERT_TRUE(device->WaitIdle(5000));
  EXPECT_EQ(adapter->FrameCount(), 1u);
  // Another program sent on the link since (an upload): the module may hold anything, and the
  // same LO is sent again.
  ASSERT_TRUE(ForgetModuleRegisters("um232r", &warning)) << warning;
  device->SetLo(7050000);
  ASSERT_TRUE(device->WaitIdle(5000));
  EXPECT_EQ(adapter->FrameCount(), 2u);

  // A frame that fails leaves the registers unknown and the frequency kept.
  adapter->open_status = 2;
  device->SetLo(9000000);
  WaitUntil([&] { return device->Status() == 1; });
  device->Stop();
  record = ReadLinkRecord("um232r", &warning);
  ASSERT_TRUE(record && record->frequency) << warning;
  EXPECT_EQ(record->frequency->setting_khz, 7050);
  EXPECT_FALSE(record->registers);
}

TEST_F(ExtioDeviceTest, TheVirtualModuleKeepsNoRecord) {
  device->SetSetting(0, "sim");
  device->Start(7050000);
  ASSERT_TRUE(device->WaitIdle(5000));
  device->Stop();
  std::string warning;
  EXPECT_FALSE(ReadLinkRecord("sim", &warning));
  EXPECT_FALSE(ReadLinkRecord("um232r", &warning));
}

// The ports file chooses the adapter and the port as it does for the programs.
TEST_F(ExtioDeviceTest, ThePortsFileChoosesTheAdapterAsForThePrograms) {
  struct Case {
    const char* link;
    const char* ports_file;
    const char* serial_asked;  // nullptr: the library is never asked for an adapter
    const char* logged;        // what the log says (nullptr: the frame goes out)
  };
  for (const Case& c : {
           Case{"um232r", "", "", nullptr},
           Case{"um232r", "ftdi-serial=B2\n", "B2", nullptr},
           Case{"usb-ftdi", "# the bench\nftdi-serial=A1\n", "A1", nullptr},
           // A link that names its adapter wins over the file.
           Case{"um232r:A1", "ftdi-serial=B2\n", "A1", nullptr},
           Case{"um232r:A1", "nonsense\n", "A1", nullptr},
           // A file not understood may have named another adapter than the first one.
           Case{"usb-ftdi", "nonsense\n", nullptr,
                "cannot use the adapter of link usb-ftdi: ports.conf line 1"},
           Case{"um232r", "ftdi-serial=\n", nullptr, "cannot use the adapter of link um232r"},
           // Nor does a COM port without a line of its own take its default then.
           Case{"COM3", "nonsense\n", nullptr, "cannot open serial port COM3: ports.conf line 1"},
       }) {
    SCOPED_TRACE(std::string(c.link) + " / " + c.ports_file);
    Reset();
    auto asked = std::make_shared<std::vector<std::string>>();
    auto calls = std::make_shared<testing::CallLog>();
    LinkServices services = GatedServices(
        adapter, [calls] { return std::make_unique<testing::RecordingSerialPort>(calls.get()); });
    const std::string text = c.ports_file;
    services.ports_config = [text] { return ParsePortsConfig(text, "ports.conf"); };
    services.ftdi_library = [asked, state = adapter](const std::string& serial,
                                                     const std::string& refusal) {
      asked->push_back(serial + "|" + refusal);
      return std::make_unique<testing::GatedAdapter>(state);
    };
    MakeDevice(std::move(services));
    device->SetSetting(0, c.link);
    device->Start(7050000);
    WaitUntil([&] { return device->Status() == 1 || adapter->FrameCount() == 1; });
    ASSERT_TRUE(device->WaitIdle(5000));
    device->Stop();
    if (c.logged == nullptr) {
      EXPECT_EQ(device->Status(), 0);
      ASSERT_FALSE(asked->empty());
      EXPECT_EQ(asked->front(), std::string(c.serial_asked) + "|");
      EXPECT_EQ(adapter->FrameCount(), 1u);
    } else {
      EXPECT_EQ(device->Status(), 1);
      EXPECT_TRUE(Logged(c.logged)) << recorded.log.back();
      EXPECT_EQ(adapter->FrameCount(), 0u);
      EXPECT_TRUE(calls->empty()) << "the refused port is not opened: " << calls->front();
    }
  }
}

}  // namespace
}  // namespace varnel2::extio
