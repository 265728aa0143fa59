// The window at a calibrated reference, in the real toolkit: the slider's settings are searched
// for the true output, the label shows that true output, and the start-up frame too.

#include <gtest/gtest.h>

#include <QString>
#include <QTest>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bus/bus.h"
#include "common/reference.h"
#include "link/d2xx_unit.h"
#include "link/rscom.h"
#include "sim/sim.h"
#include "support/fakes.h"
#include "synth/pll.h"
#include "synth/program.h"
#include "ui/recorded_window_rig.h"
#include "ui/scratch_directory.h"
#include "ui/tform1.h"

namespace varnel2 {
namespace {

using testing::FakeFtdiLibrary;
using testing::RecordedWindowRig;

constexpr int kUm232r = 11;
constexpr int64_t kNominal = kNominalReferenceMillihertz;

// The register bytes of each frame the adapter took, "D2 40 .. | D2 0C .. | D2 13 ..".
std::vector<std::string> Frames(const FakeFtdiLibrary& ftdi) {
  std::vector<std::string> writes;
  for (const std::vector<uint8_t>& frame : ftdi.frames) {
    const sim::DecodeResult decoded = sim::DecodeLines(sim::LevelsFromPinImages(frame, kUm232r));
    std::string text;
    for (const sim::Transaction& transaction : decoded.transactions) {
      text += (text.empty() ? "" : " | ") + sim::HexBytes(transaction.bytes);
    }
    writes.push_back(text);
  }
  return writes;
}

std::string Writes(int32_t setting, const Reference& reference) {
  SynthSettings settings;
  FindPllSettings(settings, setting, reference);
  const RegisterBytes b = ComputeRegisterBytes(settings);
  return sim::HexBytes(std::vector<uint8_t>{0xD2, 0x40, b.r40, b.r41, b.r42}) + " | " +
         sim::HexBytes(std::vector<uint8_t>{0xD2, 0x0C, b.r0c}) + " | D2 13 7F";
}

QString Label(int32_t setting, int32_t offset, const Reference& reference) {
  SynthSettings settings;
  FindPllSettings(settings, setting, reference);
  return QString::number(AchievedFrequency(settings, setting, reference) + offset) + " kHz";
}

// A window at the reference, its UM232R chosen by a click.
struct CalibratedWindow : RecordedWindowRig<> {
  explicit CalibratedWindow(const Reference& reference) {
    FormServices services = Services();
    services.reference = reference;
    form = std::make_unique<TForm1>(services);
    form->show();
    QTest::mouseClick(form->RadioButton11, Qt::LeftButton);
  }
};

TEST(WindowReferenceTest, TheSliderAimsAtTheTrueOutputAndTheLabelShowsIt) {
  const Reference references[] = {
      {kNominal + 50'000}, {kNominal + 10'000'000}, {kNominal - 10'000'000}, {kNominal}};
  for (const Reference& reference : references) {
    SCOPED_TRACE(ReferenceText(reference));
    CalibratedWindow window(reference);
    for (const int32_t offset : {0, 12}) {
      window.form->ScrollBar2->SetPosition(offset);
      for (const int32_t setting : {14074, 2052, 29992, 10001, 1500, 40}) {
        window.ftdi.frames.clear();
        window.form->ScrollBar1->SetPosition(setting);
        ASSERT_EQ(window.form->ScrollBar1->Position(), setting);
        EXPECT_EQ(Frames(window.ftdi), std::vector<std::string>{Writes(setting, reference)})
            << setting;
        EXPECT_EQ(window.form->Freq->text(), Label(setting, offset, reference)) << setting;
      }
    }
    EXPECT_TRUE(window.exception_box.messages.empty());
  }
}

TEST(WindowReferenceTest, ACrystalFarOffShowsInTheLabel) {
  // 29992 kHz at +1000 ppm: some 30 kHz above what the nominal reference shows.
  CalibratedWindow fast({kNominal + 10'000'000});
  CalibratedWindow nominal({kNominal});
  for (CalibratedWindow* window : {&fast, &nominal}) {
    window->form->ScrollBar2->SetPosition(0);
    window->form->ScrollBar1->SetPosition(29992);
    ASSERT_EQ(window->form->ScrollBar1->Position(), 29992);
  }
  EXPECT_EQ(nominal.form->Freq->text(), "29985 kHz");
  EXPECT_NE(fast.form->Freq->text(), nominal.form->Freq->text());
  EXPECT_EQ(fast.form->Freq->text(), Label(29992, 0, {kNominal + 10'000'000}));
}

TEST(WindowReferenceTest, StartUpProgramsTheCalibratedSearchFor6060) {
  // The start-up frame goes over the default link (COM1, recorded by the port) before any
  // click: it is the 6060 search at the reference, decoded from the serial lines.
  const Reference reference{kNominal + 10'000'000};
  RecordedWindowRig<> rig;
  FormServices services = rig.Services();
  services.reference = reference;
  // A settings file that picks the UM232R, so that the start-up frame is an adapter frame.
  {
    std::FILE* file = std::fopen("init.txt", "wb");
    ASSERT_NE(file, nullptr);
    std::fputs("6000\r\n7000\r\n1\r\n2\r\n4\r\n10\r\n25\r\n6063\r\n0\r\n127\r\n11\r\n", file);
    std::fclose(file);
  }
  TForm1 form(services);
  ASSERT_FALSE(rig.ftdi.frames.empty());
  EXPECT_EQ(Frames(rig.ftdi).back(), Writes(6060, reference));
  EXPECT_NE(Writes(6060, reference), Writes(6060, Reference{}));
}

}  // namespace
}  // namespace varnel2
