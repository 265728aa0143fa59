// The virtual module behind a running program's links: what it reports after each step, over
// every kind of link, decoded as the frames arrive.

#include "sim/live_module.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bus/bus.h"
#include "bus/link_stack.h"
#include "common/link_mode.h"
#include "link/d2xx_unit.h"
#include "link/rscom.h"
#include "support/fakes.h"
#include "synth/pll.h"
#include "synth/pll_checks.h"
#include "synth/program.h"

namespace varnel2::sim {
namespace {

using varnel2::testing::ModuleHolding;
using varnel2::testing::RecordingErrorDialog;
using varnel2::testing::RecordingSleeper;
using varnel2::testing::ScriptedTickCounter;

const std::vector<std::string> kProgramming6063 = {
    "D2 40 D3 BA 4D: registers 40..42 := D3 BA 4D", "D2 0C 0A: register 0C := 0A",
    "D2 13 7F: register 13 := 7F", "frequency: 6063.291 kHz"};

// The layers a program builds over the module's seams, as the window does.
struct Rig {
  Rig() {
    counter.step = 1000;
    module.on_input = [this] { ++notices; };
    bus.LineState = 255;
  }
  void Program(int32_t setting, uint8_t trim = 127) {
    SynthSettings settings;
    FindPllSettings(settings, setting);
    ProgramSynthesizer(bus, sleeper, settings, trim);
  }
  void Choose(int32_t link_mode) {
    rscom.ComClose();
    bus.LinkMode = link_mode;
    if (IsSerialLinkMode(link_mode)) {
      ASSERT_TRUE(rscom.ComOpen("COM" + std::to_string(link_mode) + ":9600,N,8,1"));
    }
  }

  LiveModule module{[this] { return bus.LinkMode; }};
  ScriptedTickCounter counter;
  RecordingSleeper sleeper;
  RecordingErrorDialog dialog;
  LinkStack link{module.serial_port(), counter, module.ftdi_library(), dialog};
  Rscom& rscom = link.rscom;
  Bus& bus = link.bus;
  int notices = 0;
};

TEST(LiveModuleTest, EveryLinkReportsTheProgrammingAsDecodePrintsIt) {
  // Serial ports of any number, the UM232R's straight pins and the cable's inverted ones.
  for (int32_t link_mode : {1, 7, 10, 11, 12}) {
    SCOPED_TRACE("link " + std::to_string(link_mode));
    Rig rig;
    rig.Choose(link_mode);
    EXPECT_TRUE(rig.module.Report().empty());
    rig.Program(6063);
    EXPECT_EQ(rig.notices, 1);
    EXPECT_EQ(rig.module.Report(), kProgramming6063);
    EXPECT_TRUE(rig.module.Report().empty());
    EXPECT_TRUE(rig.dialog.messages.empty());
  }
}

TEST(LiveModuleTest, ItsFrequencyIsTheTrueOutputAtTheCalibratedReference) {
  // The window's virtual module runs at the reference the window computes with.
  for (const int64_t off : {int64_t{50'000}, int64_t{-24'100}, int64_t{0}}) {
    const Reference reference{kNominalReferenceMillihertz + off};
    SCOPED_TRACE(ReferenceText(reference));
    Rig rig;
    rig.module.set_reference(reference);
    rig.Choose(kUm232rLinkMode);
    SynthSettings settings;
    FindPllSettings(settings, 14074, reference);
    ProgramSynthesizer(rig.bus, rig.sleeper, settings, 127);
    const std::vector<std::string> report = rig.module.Report();
    ASSERT_FALSE(report.empty());
    EXPECT_EQ(report.back(), FrequencyLine(ModuleHolding(settings, reference)));
    EXPECT_EQ(report.back() == "frequency: 14074.074 kHz", off == 0) << report.back();
  }
}

TEST(LiveModuleTest, TheModuleKeepsItsRegistersFromStepToStepAndAcrossLinks) {
  Rig rig;
  rig.Choose(11);
  rig.Program(6063);
  rig.module.Report();
  // The other pin sense and then a serial port: the module is the same, only the wires differ.
  rig.Choose(12);
  rig.Program(6063, 200);
  EXPECT_EQ(rig.module.Report(),
            (std::vector<std::string>{"D2 40 D3 BA 4D: registers 40..42 := D3 BA 4D",
                                      "D2 0C 0A: register 0C := 0A", "D2 13 C8: register 13 := C8",
                                      "frequency: 6063.291 kHz"}));
  EXPECT_EQ(rig.module.module().registers[0x13], 0xC8);
  rig.Choose(3);
  rig.Program(14074);
  const std::vector<std::string> report = rig.module.Report();
  ASSERT_EQ(report.size(), 4u);
  EXPECT_EQ(report.back(), "frequency: 14074.074 kHz");
  EXPECT_EQ(rig.notices, 3);
}

TEST(LiveModuleTest, AReportGathersEveryStepSinceTheLastAndNoticesOnce) {
  Rig rig;
  rig.Choose(11);
  rig.Program(6000);
  rig.Program(6063);
  EXPECT_EQ(rig.notices, 1);
  const std::vector<std::string> report = rig.module.Report();
  ASSERT_EQ(report.size(), 7u);
  EXPECT_EQ(std::vector<std::string>(report.begin() + 3, report.end()), kProgramming6063);
}

TEST(LiveModuleTest, APortClosedInsideATransactionIsReportedAsMalformed) {
  Rig rig;
  rig.Choose(1);
  // A start and half a byte, then the link is changed.
  rig.bus.BusIdle();
  rig.bus.BusStart();
  rig.bus.SetSda(Level::kHigh);
  rig.bus.SetScl(Level::kHigh);
  rig.bus.SetScl(Level::kLow);
  rig.Choose(2);
  const std::vector<std::string> report = rig.module.Report();
  ASSERT_FALSE(report.empty());
  EXPECT_EQ(report.front().rfind("error: ", 0), 0u) << report.front();
  EXPECT_NE(report.front().find("inside a transaction"), std::string::npos) << report.front();
  EXPECT_EQ(report.back().rfind("frequency: unknown", 0), 0u) << report.back();
}

TEST(LiveModuleTest, NothingReachesItWithoutAnOpenPortOrOnLinksAboveTwelve) {
  Rig rig;
  rig.bus.LinkMode = 1;  // no port opened
  rig.Program(6063);
  rig.Choose(13);
  rig.Program(6063);
  EXPECT_TRUE(rig.module.Report().empty());
  EXPECT_EQ(rig.notices, 0);
}

}  // namespace
}  // namespace varnel2::sim
