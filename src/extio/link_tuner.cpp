#include "extio/link_tuner.h"

#include <vector>

#include "bus/bus.h"
#include "link/d2xx_unit.h"
#include "link/rscom.h"
#include "remote/rig_record.h"
#include "remote/rigctl_protocol.h"
#include "remote/synthesizer_rig.h"
#include "sim/live_module.h"

namespace varnel2::extio {
namespace {

// Adapter messages are kept for the tuning that got them, never shown in a dialog: the host's
// window is not ours to block.
class CollectingDialog : public ErrorDialog {
 public:
  void ShowError(const std::string& message) override {
    // What the library itself says of the call that failed (the adapters there are, a DLL that
    // is missing), asked now: the next call forgets it.
    const std::string cause = library != nullptr ? library->ErrorText() : std::string();
    messages.push_back(cause.empty() ? message : message + " (" + cause + ")");
  }
  std::vector<std::string> messages;
  const FtdiLibrary* library = nullptr;
};

class LinkTuner : public LoTuner {
 public:
  LinkTuner(const ExtioSettings& settings, const Reference& reference, const LinkServices& services)
      : settings_(settings), services_(services) {
    if (settings.link.kind == LinkKind::kSim) {
      module_ = std::make_unique<sim::LiveModule>([this] { return bus_->LinkMode; });
    } else {
      // A link that names its adapter needs no ports file, as varnel2ctl's does not.
      if ((settings.link.kind == LinkKind::kSerial || settings.link.serial_number.empty()) &&
          services.ports_config) {
        ports_ = services.ports_config();
      }
      serial_port_ = services.serial_port();
      const bool own_serial = !settings.link.serial_number.empty();
      ftdi_library_ =
          services.ftdi_library(own_serial ? settings.link.serial_number : ports_.ftdi_serial,
                                own_serial ? std::string() : AdapterRefusal(ports_));
    }
    counter_ = services.tick_counter();
    sleeper_ = services.sleeper();
    rscom_ = std::make_unique<Rscom>(module_ ? module_->serial_port() : *serial_port_, *counter_);
    dialog_.library = ftdi_library_.get();
    adapter_ =
        std::make_unique<D2xxUnit>(module_ ? module_->ftdi_library() : *ftdi_library_, dialog_);
    bus_ = std::make_unique<Bus>(*rscom_, *adapter_);
    bus_->LinkMode = LinkModeOf(settings.link);
    bus_->LineState = 255;
    rig_ = std::make_unique<remote::SynthesizerRig>(
        *bus_, *sleeper_, settings.offset_khz, settings.trim,
        [this] {
          return static_cast<int>(dialog_.messages.size()) + (rscom_->FirstLineFailure() ? 1 : 0);
        },
        reference);
    if (const std::string name = RecordName(settings.link); !name.empty()) {
      record_ = std::make_unique<remote::RigRecord>(*rig_, name);
    }
  }

  ~LinkTuner() override { rscom_->ComClose(); }

  bool OpenPort(std::string* error) {
    if (settings_.link.kind == LinkKind::kSim) return true;
    if (settings_.link.kind != LinkKind::kSerial) {
      if (!settings_.link.serial_number.empty()) return true;
      const std::string refused = AdapterRefusal(ports_);
      if (refused.empty()) return true;
      *error = "cannot use the adapter of link " + LinkText(settings_.link) + ": " + refused;
      return false;
    }
    const std::string name = "COM" + std::to_string(settings_.link.com_number);
    // COM1..COM10 as the window's buttons and varnel2ctl reach them.
    std::string device = SerialDeviceName(settings_.link.com_number);
    if (ComPortNumber(name) != 0) {
      const ResolvedPort resolved = ResolveSerialPort(name, ports_);
      if (!resolved.error.empty()) {
        *error = "cannot open serial port " + name + ": " + resolved.error;
        return false;
      }
      device = resolved.path;
    }
    rscom_->SetDevicePaths([device](std::string_view) { return device; });
    if (rscom_->ComOpen(name + ":9600,N,8,1")) return true;
    *error = "cannot open serial port " + name;
    if (device != SerialDeviceName(settings_.link.com_number)) *error += " (" + device + ")";
    if (serial_port_) {
      const std::string reason = serial_port_->FailureReason();
      if (!reason.empty()) *error += ": " + reason;
    }
    return false;
  }

  TuneOutcome Tune(int64_t lo_hz) override {
    TuneOutcome outcome;
    const std::optional<remote::AskedFrequency> asked =
        remote::ParseFrequency(std::to_string(lo_hz));
    if (!asked) {
      outcome.error = "no LO " + std::to_string(lo_hz);
      return outcome;
    }
    dialog_.messages.clear();
    rscom_->ClearLineFailure();
    // The rig counts a line failure as a failure of the frame, as the adapter's messages.
    if (record_) record_->Follow();
    const int status = rig_->SetFrequency(*asked);
    if (std::string error; record_ && !record_->Keep(&error) && !keep_failed_) {
      // Once: the DLL tunes on without it.
      keep_failed_ = true;
      if (services_.note) services_.note("the frequency is not kept: " + error);
    }
    if (module_) {
      for (const std::string& line : module_->Report()) {
        if (services_.module_report) services_.module_report(line);
      }
    }
    if (status == remote::kRigOk) {
      outcome.ok = true;
      outcome.reached_hz = rig_->FrequencyHz();
      return outcome;
    }
    if (status == remote::kRigOutOfDomain) {
      outcome.error = "the LO " + std::to_string(lo_hz) + " Hz is outside the module's range";
    } else if (rscom_->FirstLineFailure()) {
      outcome.error = LineFailureText(*rscom_->FirstLineFailure());
    } else if (!dialog_.messages.empty()) {
      outcome.error = dialog_.messages.front();
      for (size_t i = 1; i < dialog_.messages.size(); ++i)
        outcome.error += "; " + dialog_.messages[i];
    } else {
      outcome.error = "the frame for " + std::to_string(lo_hz) + " Hz failed";
    }
    return outcome;
  }

  std::string Route() const override { return "the link " + LinkText(settings_.link); }

 private:
  ExtioSettings settings_;
  LinkServices services_;
  PortsConfig ports_;
  CollectingDialog dialog_;
  std::unique_ptr<sim::LiveModule> module_;
  std::unique_ptr<SerialPort> serial_port_;
  std::unique_ptr<FtdiLibrary> ftdi_library_;
  std::unique_ptr<TickCounter> counter_;
  std::unique_ptr<Sleeper> sleeper_;
  std::unique_ptr<Rscom> rscom_;
  std::unique_ptr<D2xxUnit> adapter_;
  std::unique_ptr<Bus> bus_;
  std::unique_ptr<remote::SynthesizerRig> rig_;
  std::unique_ptr<remote::RigRecord> record_;
  bool keep_failed_ = false;
};

}  // namespace

std::unique_ptr<LoTuner> OpenLinkTuner(const ExtioSettings& settings, const LinkServices& services,
                                       std::string* error) {
  const std::optional<Reference> reference = ReferenceInForce(settings, error);
  if (!reference) return nullptr;
  auto tuner = std::make_unique<LinkTuner>(settings, *reference, services);
  if (!tuner->OpenPort(error)) return nullptr;
  return tuner;
}

}  // namespace varnel2::extio
