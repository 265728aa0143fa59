// The window hosting the rigctld server (varnel2 --serve), in the real toolkit: Hamlib's own
// rigctl and plain socket clients talk to the window's own event loop, and what reaches the
// module is read back from the frames below the bus. Every expected frame and answer is what
// varnel2ctl serve's rig (SynthesizerRig) gives for the same request, run beside the window.
// Runs on the offscreen platform, and under Xvfb on the X11 one (see CMakeLists.txt).

#include "ui/window_server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QEventLoop>
#include <QHostAddress>
#include <QProcess>
#include <QProcessEnvironment>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "bus/bus.h"
#include "common/last_frequency.h"
#include "link/d2xx_unit.h"
#include "link/rscom.h"
#include "link/scoped_env.h"
#include "remote/rigctl_protocol.h"
#include "remote/synthesizer_rig.h"
#include "sim/sim.h"
#include "support/fakes.h"
#include "support/test_platform.h"
#include "support/tool_run.h"
#include "synth/pll.h"
#include "synth/program.h"
#include "ui/recorded_window_rig.h"
#include "ui/scratch_directory.h"
#include "ui/tform1.h"

namespace varnel2 {
namespace {

using testing::FakeFtdiLibrary;
using testing::RecordedWindowRig;
using testing::RecordingErrorDialog;
using testing::RecordingSerialPort;
using testing::RecordingSleeper;
using testing::RunRigctl;
using testing::ScopedEnv;
using testing::ScriptedTickCounter;
using testing::ToolRun;
using testing::WhileRunning;

constexpr int kUm232r = 11;
constexpr int kUsbFtdi = 12;
constexpr int kWaitMs = 30000;

// Chooses `path`, or cancels while it is empty.
class FileChooser : public ImageFileChooser {
 public:
  std::optional<std::string> ChooseImageFile() override { return path; }
  std::optional<std::string> path;
};

// An error box that, as a real modal box does, runs the event loop while it is open.
class ModalErrorDialog : public ErrorDialog {
 public:
  void ShowError(const std::string& message) override {
    messages.push_back(message);
    if (while_open) while_open();
    QTest::qWait(open_ms);
  }
  std::vector<std::string> messages;
  std::function<void()> while_open;
  int open_ms = 300;
};

// Runs `work` on a thread of its own while this thread's event loop runs, so that the window
// can answer it; its result.
template <typename Result>
Result WhileServing(std::function<Result()> work) {
  std::future<Result> result = std::async(std::launch::async, std::move(work));
  QElapsedTimer waited;
  waited.start();
  while (result.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready &&
         waited.elapsed() < kWaitMs) {
    QTest::qWait(1);
  }
  return result.get();
}

// A blocking client: sends `text` and reads until `answer_lines` lines came back (or the
// connection closed, then "<closed>" ends the answer).
std::string Ask(quint16 port, const std::string& text, int answer_lines) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  timeval timeout{kWaitMs / 1000, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return "<no connection>";
  }
  std::string answer;
  if (write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size())) {
    char buffer[512];
    while (std::count(answer.begin(), answer.end(), '\n') < answer_lines) {
      const ssize_t n = read(fd, buffer, sizeof buffer);
      if (n <= 0) {
        answer += "<closed>";
        break;
      }
      answer.append(buffer, static_cast<size_t>(n));
    }
  }
  close(fd);
  return answer;
}

// What varnel2ctl serve's rig sends and answers for one F, over a bus of its own that starts
// as the window's does (the pin image 255), with the window's offset and trim.
struct ServeResult {
  int status = 0;
  std::vector<std::string> frames;  // decoded transactions of each frame
  int64_t frequency_hz = 0;
};

std::vector<std::string> Decoded(const std::vector<std::vector<uint8_t>>& frames, int link) {
  std::vector<std::string> decoded;
  for (const std::vector<uint8_t>& frame : frames) {
    const sim::DecodeResult result = sim::DecodeLines(sim::LevelsFromPinImages(frame, link));
    EXPECT_TRUE(result.errors.empty()) << result.errors.front();
    std::string text;
    for (const sim::Transaction& transaction : result.transactions) {
      text += (text.empty() ? "" : " | ") + sim::HexBytes(transaction.bytes);
    }
    decoded.push_back(text);
  }
  return decoded;
}

ServeResult AsServe(const std::string& hz_text, int32_t offset, uint8_t trim, int link) {
  RecordingSerialPort port;
  ScriptedTickCounter counter;
  FakeFtdiLibrary ftdi;
  RecordingErrorDialog dialog;
  RecordingSleeper sleeper;
  Rscom rscom(port, counter);
  D2xxUnit adapter(ftdi, dialog);
  Bus bus(rscom, adapter);
  bus.LinkMode = link;
  bus.LineState = 255;
  remote::SynthesizerRig rig(bus, sleeper, offset, trim,
                             [&dialog] { return static_cast<int>(dialog.messages.size()); });
  ServeResult result;
  result.status = rig.SetFrequency(*remote::ParseFrequency(hz_text));
  result.frames = Decoded(ftdi.frames, link);
  result.frequency_hz = rig.FrequencyHz();
  return result;
}

// A shown window serving on a free loopback port, the adapter below it recorded.
class WindowServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    rig_.form = std::make_unique<TForm1>(rig_.Services());
    rig_.form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(rig_.form.get()));
    server_ = std::make_unique<WindowServer>(*rig_.form, log_);
    std::string error;
    ASSERT_TRUE(server_->Listen(QHostAddress(QHostAddress::LocalHost), 0, &error)) << error;
    port_ = server_->server().port();
  }

  void TearDown() override {
    server_.reset();
    rig_.form.reset();
  }

  void ChooseLink(RadioButton* button, int link) {
    QTest::mouseClick(button, Qt::LeftButton);
    ASSERT_EQ(rig_.bus.LinkMode, link);
    Forget();
  }
  void Forget() {
    rig_.ftdi.frames.clear();
    rig_.ftdi.calls.clear();
    rig_.port.calls.clear();
  }
  std::string AskWindow(const std::string& text, int answer_lines = 1) {
    const quint16 port = port_;
    return WhileServing<std::string>([=] { return Ask(port, text, answer_lines); });
  }
  // What f answers now, through rigctl as a radio program asks it.
  std::string RigctlFrequency() {
    const ToolRun run = RunRigctl(port_, {"f"}, kWaitMs, WhileRunning::kServe);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    return run.out;
  }
  // Whether the Freq text comes to show `text` within a second.
  bool ShownSoon(const QString& text) {
    QElapsedTimer waited;
    waited.start();
    while (rig_.form->Freq->text() != text && waited.elapsed() < 1000) QTest::qWait(5);
    return rig_.form->Freq->text() == text;
  }
  int32_t Offset() const { return rig_.form->ScrollBar2->Position(); }
  uint8_t Trim() const { return static_cast<uint8_t>(rig_.form->ScrollBar3->Position()); }

  RecordedWindowRig<ModalErrorDialog, ModalErrorDialog, FileChooser> rig_;
  // A state folder of the test's own: tests running beside it, which write records of the same
  // link names, are other programs to the window.
  ScopedEnv state_home_{testing::kStateHomeVariable,
                        testing::StateHomeValue(rig_.directory.FilePath("own-state"))};
  std::ostringstream log_;
  std::unique_ptr<WindowServer> server_;
  quint16 port_ = 0;
};

// rigctl's F programs the module with serve's own search, in one frame, and the slider and the
// label then show what the module gives; f answers it as serve does. From the fixed formula
// below 2001 kHz to frequencies off the whole kHz at the top of the range, with an offset.
TEST_F(WindowServerTest, RigctlTuningMovesTheSliderAndTheLabelWithOneFrame) {
  struct Case {
    const char* hz;
    int32_t offset;
  };
  const Case cases[] = {
      {"7100000", 12}, {"14074000", 0}, {"801499.6", -3}, {"29991501", 5}, {"3573123", -20}};
  ChooseLink(rig_.form->RadioButton11, kUm232r);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hz);
    rig_.form->ScrollBar2->SetPosition(c.offset);
    Forget();
    const QString freq_before = rig_.form->Freq->text();
    const ServeResult serve = AsServe(c.hz, c.offset, Trim(), kUm232r);
    ASSERT_EQ(serve.status, remote::kRigOk);

    const ToolRun run =
        RunRigctl(port_, {"F", QString::fromLatin1(c.hz)}, kWaitMs, WhileRunning::kServe);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    // One frame, the very one serve sends; no second one from the slider's handler.
    EXPECT_EQ(Decoded(rig_.ftdi.frames, kUm232r), serve.frames);
    const remote::AskedFrequency asked = *remote::ParseFrequency(c.hz);
    const int32_t setting = static_cast<int32_t>(asked.khz - c.offset);
    EXPECT_EQ(rig_.form->ScrollBar1->Position(), setting);
    SynthSettings expected;
    FindPllSettingsHz(expected, setting, asked.hz - 1000 * int64_t{c.offset});
    const QString shown =
        QString::number(AchievedFrequency(expected, setting) + c.offset) + QStringLiteral(" kHz");
    // Shown within the display's interval, not per command.
    EXPECT_TRUE(ShownSoon(shown)) << rig_.form->Freq->text().toStdString() << ", before "
                                  << freq_before.toStdString();
    EXPECT_EQ(RigctlFrequency(), std::to_string(serve.frequency_hz) + "\n");
  }
  EXPECT_TRUE(rig_.adapter_dialog.messages.empty());
  EXPECT_TRUE(rig_.exception_box.messages.empty());
}

// Every kind of change in the window is what the next f answers, and the next F goes out over
// the link the window chose.
TEST_F(WindowServerTest, AChangeInTheWindowIsWhatTheNextFAnswers) {
  ChooseLink(rig_.form->RadioButton11, kUm232r);
  // What the module gives for the slider's position, plus the offset, in Hz.
  const auto window_hz = [this] {
    SynthSettings settings;
    FindPllSettings(settings, rig_.form->ScrollBar1->Position());
    return std::to_string(TrueFrequencyHz(settings) + 1000 * int64_t{Offset()}) + "\n";
  };
  struct Step {
    const char* what;
    std::function<void()> act;
  };
  const std::vector<Step> steps = {
      {"slider moved by a key",
       [this] {
         rig_.form->ScrollBar1->setFocus();
         for (int i = 0; i < 3; ++i) QTest::keyClick(rig_.form->ScrollBar1, Qt::Key_Right);
       }},
      {"preset F2",
       [this] {
         rig_.form->Edit2->SetText("3999");
         QTest::mouseClick(rig_.form->CMD2_8, Qt::LeftButton);
       }},
      {"lower limit above the slider", [this] { rig_.form->Edit6->SetText("4500"); }},
      {"upper limit below the slider", [this] { rig_.form->Edit7->SetText("4400"); }},
      {"offset slider", [this] { rig_.form->ScrollBar2->SetPosition(-7); }},
      {"crystal slider", [this] { rig_.form->ScrollBar3->SetPosition(200); }},
      {"slider moved by a key again",
       [this] { QTest::keyClick(rig_.form->ScrollBar1, Qt::Key_Left); }},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.act();
    EXPECT_EQ(RigctlFrequency(), window_hz());
  }
  // A change of link: the next F goes out over the cable, with its pins inverted, and f
  // answers the frequency it tuned to.
  ChooseLink(rig_.form->RadioButton12, kUsbFtdi);
  const ServeResult serve = AsServe("9100000", Offset(), Trim(), kUsbFtdi);
  EXPECT_EQ(AskWindow("F 9100000\n"), "RPRT 0\n");
  EXPECT_EQ(Decoded(rig_.ftdi.frames, kUsbFtdi), serve.frames);
  EXPECT_EQ(AskWindow("f\n"), std::to_string(serve.frequency_hz) + "\n");
  // And a slider move after it is again what f answers.
  QTest::keyClick(rig_.form->ScrollBar1, Qt::Key_Right);
  EXPECT_EQ(AskWindow("f\n"), window_hz());
}

// Before a link is chosen (COM1, not open, as the window starts without a settings file) the
// window answers as serve does on a link that does not work: F fails with an I/O error and
// sends nothing, f answers the start-up frequency the module would give. A link with no name
// (LinkMode 13, from a settings file) and a serial port that does not open are no better.
TEST_F(WindowServerTest, WithoutAWorkingLinkFFailsAndNothingIsSent) {
  // serve's rig on a link whose every frame fails.
  const auto serve_on_dead_link = [this](const char* hz) {
    RecordingSerialPort port;
    ScriptedTickCounter counter;
    FakeFtdiLibrary ftdi;
    ftdi.status["open"] = 2;
    RecordingErrorDialog dialog;
    RecordingSleeper sleeper;
    Rscom rscom(port, counter);
    D2xxUnit adapter(ftdi, dialog);
    Bus bus(rscom, adapter);
    bus.LinkMode = kUm232r;
    remote::SynthesizerRig rig(bus, sleeper, Offset(), Trim(),
                               [&dialog] { return static_cast<int>(dialog.messages.size()); });
    rig.Start({6060000 + 1000 * int64_t{Offset()}, 6060 + Offset()});
    const int status = rig.SetFrequency(*remote::ParseFrequency(hz));
    return std::make_pair(status, rig.FrequencyHz());
  };
  struct Case {
    const char* what;
    std::function<void()> arrange;
  };
  const std::vector<Case> cases = {
      {"no link chosen", [] {}},
      {"a link with no name", [this] { rig_.bus.LinkMode = 13; }},
      {"a serial port that does not open",
       [this] {
         rig_.port.open_succeeds = false;
         QTest::mouseClick(rig_.form->RadioButton4, Qt::LeftButton);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.arrange();
    Forget();
    const auto [status, frequency_hz] = serve_on_dead_link("7100000");
    const int32_t position = rig_.form->ScrollBar1->Position();
    const QString freq = rig_.form->Freq->text();
    EXPECT_EQ(AskWindow("F 7100000\n"), remote::StatusLine(status));
    EXPECT_EQ(AskWindow("f\n"), std::to_string(frequency_hz) + "\n");
    EXPECT_TRUE(rig_.ftdi.frames.empty());
    EXPECT_TRUE(rig_.ftdi.calls.empty());
    EXPECT_EQ(rig_.form->ScrollBar1->Position(), position);
    EXPECT_EQ(rig_.form->Freq->text(), freq);
  }
}

// A frame that fails on the adapter answers an I/O error and changes nothing in the window:
// f still answers what the module gave before. Outside 20..30000 kHz after the offset nothing
// is sent at all.
TEST_F(WindowServerTest, AFailedOrRefusedTuningLeavesTheWindowAsItWas) {
  ChooseLink(rig_.form->RadioButton11, kUm232r);
  rig_.adapter_dialog.open_ms = 0;
  const std::string before = AskWindow("f\n");
  const int32_t position = rig_.form->ScrollBar1->Position();
  const QString freq = rig_.form->Freq->text();
  struct Case {
    const char* line;
    int status;
    bool sends;
  };
  const Case cases[] = {
      {"F 7100000\n", remote::kRigIoError, true},
      {"F 10000\n", remote::kRigOutOfDomain, false},
      {"F 30100000\n", remote::kRigOutOfDomain, false},
  };
  rig_.ftdi.status["write"] = 4;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    Forget();
    EXPECT_EQ(AskWindow(c.line), remote::StatusLine(c.status));
    EXPECT_EQ(rig_.ftdi.frames.empty(), !c.sends);
    EXPECT_EQ(rig_.form->ScrollBar1->Position(), position);
    EXPECT_EQ(rig_.form->Freq->text(), freq);
    EXPECT_EQ(AskWindow("f\n"), before);
  }
  // The adapter's own box told the operator, once per failing call.
  EXPECT_EQ(rig_.adapter_dialog.messages,
            std::vector<std::string>{"FT_Write - General IO error..."});
  // Working again, the same F goes out.
  rig_.ftdi.status.clear();
  Forget();
  EXPECT_EQ(AskWindow("F 7100000\n"), "RPRT 0\n");
  EXPECT_EQ(rig_.ftdi.frames.size(), 1u);
}

// A tracker's repeated F sends no frame while the module holds those registers from the
// window's last frame; anything else sent in between, or another link, sends it again.
TEST_F(WindowServerTest, ARepeatedFSendsAFrameOnlyWhenTheModuleMayHoldSomethingElse) {
  ChooseLink(rig_.form->RadioButton11, kUm232r);
  struct Case {
    const char* between;
    std::function<void()> act;
    size_t frames;  // of the repeated F
  };
  const std::vector<Case> cases = {
      {"nothing", [] {}, 0},
      {"f polls", [this] { AskWindow("f\nf\n", 2); }, 0},
      // Its frame gave the module these very registers, with the new trim.
      {"the crystal slider moved", [this] { rig_.form->ScrollBar3->SetPosition(Trim() + 1); }, 0},
      {"an upload into the synthesizer's RAM",
       [this] {
         rig_.chooser.path = rig_.directory.FilePath("image.bin");
         std::ofstream(*rig_.chooser.path, std::ios::binary) << std::string(256, '\x5A');
         QTest::mouseClick(rig_.form->RAMbin, Qt::LeftButton);
         rig_.chooser.path.reset();
       },
       1},
      {"the link chosen again",
       [this] {
         QTest::mouseClick(rig_.form->RadioButton12, Qt::LeftButton);
         QTest::mouseClick(rig_.form->RadioButton11, Qt::LeftButton);
       },
       1},
      {"the frequency slider moved and back",
       [this] {
         QTest::keyClick(rig_.form->ScrollBar1, Qt::Key_Right);
         QTest::keyClick(rig_.form->ScrollBar1, Qt::Key_Left);
       },
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.between);
    ASSERT_EQ(AskWindow("F 7074123\n"), "RPRT 0\n");
    c.act();
    Forget();
    EXPECT_EQ(AskWindow("F 7074123\n"), "RPRT 0\n");
    // A moved slider sent whole-kHz registers, which these are not.
    EXPECT_EQ(rig_.ftdi.frames.size(), c.frames);
  }
}

// Another program that sent to the module under another of its names (set --link usb-ftdi
// while the window has um232r, the adapter by its serial number, the chip's serial port) left
// it holding what it sent: the window's repeated F sends its frame again. The virtual module's
// records are of no real module.
TEST_F(WindowServerTest, AFrameUnderAnotherNameOfTheModuleMakesTheRepeatedFSendAgain) {
  const std::string state = rig_.directory.FilePath("state");
  const ScopedEnv state_home(testing::kStateHomeVariable, testing::StateHomeValue(state));
  ChooseLink(rig_.form->RadioButton11, kUm232r);
  struct Case {
    const char* other_name;  // empty: nothing written
    size_t frames;           // of the repeated F
  };
  const Case cases[] = {
      {"", 0},     {"usb-ftdi", 1}, {"um232r:A5XK3RJT", 1}, {"/dev/ttyUSB0", 1},
      {"COM3", 1}, {"sim", 0},      {"sim-serial", 0},      {"usb-ftdi", 1},
  };
  const LinkRecord other{LastFrequency{8063, 8063000}, std::nullopt};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.other_name);
    ASSERT_EQ(AskWindow("F 7074123\n"), "RPRT 0\n");
    std::string error;
    if (*c.other_name != '\0') {
      ASSERT_TRUE(WriteLinkRecord(c.other_name, other, &error)) << error;
    }
    Forget();
    EXPECT_EQ(AskWindow("F 7074123\n"), "RPRT 0\n");
    EXPECT_EQ(rig_.ftdi.frames.size(), c.frames);
    // Sent again, the module holds them: the next one sends nothing.
    Forget();
    EXPECT_EQ(AskWindow("F 7074123\n"), "RPRT 0\n");
    EXPECT_EQ(rig_.ftdi.frames.size(), 0u);
  }
}

// Another program that sent under the window's own link name (set, upload or trim by
// varnel2ctl on um232r, which opens the adapter only for each frame) left the module holding
// what it sent: the window's repeated F sends its frame again, once. A record that another
// program rewrote with the very content the window left, or removed, counts too; the window's
// own writes, a second after its frame, do not.
TEST_F(WindowServerTest, AFrameUnderTheWindowsOwnNameMakesTheRepeatedFSendAgain) {
  ChooseLink(rig_.form->RadioButton11, kUm232r);
  struct Case {
    const char* between;
    std::function<void()> act;
    size_t frames;  // of the repeated F
  };
  const std::vector<Case> cases = {
      {"nothing", [] {}, 0},
      // The keeper's delayed write of the window's own record.
      {"the window's record written", [] { QTest::qWait(1300); }, 0},
      {"set 7000 under um232r",
       [] {
         std::string error;
         ASSERT_TRUE(WriteLinkRecord(
             "um232r",
             {LastFrequency{7000, 7000000}, ModuleRegisters{0x12, 0x34, 0x56, 0x78, 0x9A}}, &error))
             << error;
       },
       1},
      {"an upload under um232r",
       [] {
         std::string error;
         ASSERT_TRUE(ForgetModuleRegisters("um232r", &error)) << error;
       },
       1},
      {"the window's own record written again by another program",
       [] {
         // The window's delayed write, which knows the registers again.
         std::string error;
         std::optional<LinkRecord> record;
         QElapsedTimer waited;
         waited.start();
         while (!(record && record->registers) && waited.elapsed() < kWaitMs) {
           QTest::qWait(50);
           record = ReadLinkRecord("um232r", &error);
         }
         ASSERT_TRUE(record && record->registers) << error;
         ASSERT_TRUE(WriteLinkRecord("um232r", *record, &error)) << error;
       },
       1},
      {"the record removed",
       [] {
         QTest::qWait(1300);
         ASSERT_EQ(std::remove(LastFrequencyPath("um232r").c_str()), 0);
       },
       1},
      // Not the window's name, and surely another module.
      {"a record of the virtual module",
       [] {
         std::string error;
         ASSERT_TRUE(WriteLinkRecord("sim", {LastFrequency{7000, 7000000}, std::nullopt}, &error))
             << error;
       },
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.between);
    ASSERT_EQ(AskWindow("F 7074123\n"), "RPRT 0\n");
    c.act();
    Forget();
    EXPECT_EQ(AskWindow("F 7074123\n"), "RPRT 0\n");
    EXPECT_EQ(rig_.ftdi.frames.size(), c.frames);
    // Sent again, the module holds them: the next one sends nothing.
    Forget();
    EXPECT_EQ(AskWindow("F 7074123\n"), "RPRT 0\n");
    EXPECT_EQ(rig_.ftdi.frames.size(), 0u);
  }
}

// A program that writes the window's record between the window's frame and the keeper's
// delayed write (set 7000 a moment after a tuning) sent the later frame: its record stays as
// it wrote it, and the window's next equal F sends the frame again.
TEST_F(WindowServerTest, ARecordAnotherProgramWroteDuringTheWindowsChangeStays) {
  ChooseLink(rig_.form->RadioButton11, kUm232r);
  ASSERT_EQ(AskWindow("F 7074123\n"), "RPRT 0\n");
  QTest::qWait(1300);
  ASSERT_EQ(AskWindow("F 8000000\n"), "RPRT 0\n");
  const LinkRecord theirs{LastFrequency{7000, 7000000},
                          ModuleRegisters{0x12, 0x34, 0x56, 0x78, 0x9A}};
  std::string error;
  ASSERT_TRUE(WriteLinkRecord("um232r", theirs, &error)) << error;
  QTest::qWait(1300);
  EXPECT_EQ(ReadLinkRecord("um232r", &error), theirs) << error;
  Forget();
  EXPECT_EQ(AskWindow("F 8000000\n"), "RPRT 0\n");
  EXPECT_EQ(rig_.ftdi.frames.size(), 1u);
  // The window's record follows its frame again.
  QTest::qWait(1300);
  const std::optional<LinkRecord> kept = ReadLinkRecord("um232r", &error);
  ASSERT_TRUE(kept && kept->frequency) << error;
  EXPECT_EQ(kept->frequency->setting_khz, rig_.form->ScrollBar1->Position());
  EXPECT_TRUE(kept->registers && *kept->registers != theirs.registers);
}

// A tuning beyond the limits widens the slider's range to reach it, as a preset does; the
// limit texts stay as the operator typed them.
TEST_F(WindowServerTest, ATuningBeyondTheLimitsWidensTheSliderRange) {
  ChooseLink(rig_.form->RadioButton11, kUm232r);
  rig_.form->Edit6->SetText("5000");
  rig_.form->Edit7->SetText("6000");
  rig_.form->ScrollBar2->SetPosition(0);
  struct Case {
    const char* line;
    int32_t min, max, position;
  };
  const Case cases[] = {{"F 7100000\n", 5000, 7100, 7100},
                        {"F 3000000\n", 3000, 7100, 3000},
                        {"F 5500000\n", 3000, 7100, 5500}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    Forget();
    EXPECT_EQ(AskWindow(c.line), "RPRT 0\n");
    EXPECT_EQ(rig_.ftdi.frames.size(), 1u);
    EXPECT_EQ(rig_.form->ScrollBar1->Min(), c.min);
    EXPECT_EQ(rig_.form->ScrollBar1->Max(), c.max);
    EXPECT_EQ(rig_.form->ScrollBar1->Position(), c.position);
  }
  EXPECT_EQ(rig_.form->Edit6->Text(), "5000");
  EXPECT_EQ(rig_.form->Edit7->Text(), "6000");
}

// While a box is open (a handler's error, the adapter's error in the middle of a frame), its
// event loop runs, but no command does: the client's F waits until the box is closed, and its
// frame never falls inside another.
TEST_F(WindowServerTest, NoCommandRunsWhileABoxIsOpen) {
  ChooseLink(rig_.form->RadioButton11, kUm232r);
  struct Case {
    const char* what;
    ModalErrorDialog* box;
    std::function<void()> open;
    size_t handler_frames;
  };
  const std::vector<Case> cases = {
      {"a handler's error box", &rig_.exception_box,
       [this] {
         rig_.form->Edit5->SetText("2147483647");
         QTest::mouseClick(rig_.form->Cmd25_100, Qt::LeftButton);
       },
       0},
      {"the adapter's box during a frame of a handler", &rig_.adapter_dialog,
       [this] {
         rig_.ftdi.status["baud"] = 7;
         QTest::keyClick(rig_.form->ScrollBar1, Qt::Key_Right);
       },
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Forget();
    const quint16 port = port_;
    std::future<std::string> client;
    size_t frames_while_open = 0;
    bool answered_while_open = true;
    c.box->while_open = [&] {
      client = std::async(std::launch::async, [port] { return Ask(port, "F 9000000\n", 1); });
      QTest::qWait(c.box->open_ms);
      frames_while_open = rig_.ftdi.frames.size();
      answered_while_open =
          client.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready;
    };
    c.open();
    c.box->while_open = nullptr;
    rig_.ftdi.status.clear();
    EXPECT_FALSE(answered_while_open);
    EXPECT_EQ(frames_while_open, 0u);
    ASSERT_TRUE(client.valid());
    const std::string answer = WhileServing<std::string>([&] { return client.get(); });
    EXPECT_EQ(answer, "RPRT 0\n");
    // The handler's frame (if it had one) went out whole, then the client's.
    const std::vector<std::string> frames = Decoded(rig_.ftdi.frames, kUm232r);
    ASSERT_EQ(frames.size(), c.handler_frames + 1);
    EXPECT_EQ(frames.back(), AsServe("9000000", Offset(), Trim(), kUm232r).frames.front());
    EXPECT_EQ(rig_.form->ScrollBar1->Position(), 9000 - Offset());
  }
}

// A burst of tunings shows the last one; a handler that runs before the display caught up
// writes its own text, which the burst does not overwrite afterwards.
TEST_F(WindowServerTest, TheDisplayFollowsABurstAndGivesWayToAHandler) {
  ChooseLink(rig_.form->RadioButton11, kUm232r);
  std::string burst;
  for (int khz = 7000; khz < 7040; ++khz) burst += "F " + std::to_string(khz) + "321\n";
  std::string answers;
  for (int i = 0; i < 40; ++i) answers += "RPRT 0\n";
  EXPECT_EQ(AskWindow(burst, 40), answers);
  // One frame per tuning whose registers differ from the one before, as serve sends them.
  size_t frames = 0;
  std::optional<ModuleRegisters> before;
  for (int khz = 7000; khz < 7040; ++khz) {
    const std::string hz = std::to_string(khz) + "321";
    const ModuleRegisters registers = ProgrammedRegisters(
        remote::AimTuning(*remote::ParseFrequency(hz), Offset(), {})->settings, Trim());
    if (before != registers) ++frames;
    before = registers;
  }
  EXPECT_EQ(rig_.ftdi.frames.size(), frames);
  const int32_t setting = 7039 - Offset();
  EXPECT_EQ(rig_.form->ScrollBar1->Position(), setting);
  SynthSettings last;
  FindPllSettingsHz(last, setting, 7039321 - 1000 * int64_t{Offset()});
  EXPECT_TRUE(ShownSoon(QString::number(AchievedFrequency(last, setting) + Offset()) + " kHz"));
  EXPECT_TRUE(rig_.form->ScrollBar1->updatesEnabled());

  EXPECT_EQ(AskWindow("F 9100000\n"), "RPRT 0\n");
  QTest::keyClick(rig_.form->ScrollBar1, Qt::Key_Right);
  SynthSettings handler;
  FindPllSettings(handler, rig_.form->ScrollBar1->Position());
  const QString handler_text =
      QString::number(AchievedFrequency(handler, rig_.form->ScrollBar1->Position()) + Offset()) +
      " kHz";
  EXPECT_EQ(rig_.form->Freq->text(), handler_text);
  QTest::qWait(3 * TForm1::kRemoteDisplayIntervalMs);
  EXPECT_EQ(rig_.form->Freq->text(), handler_text);
  EXPECT_TRUE(rig_.form->ScrollBar1->updatesEnabled());
}

}  // namespace
}  // namespace varnel2
