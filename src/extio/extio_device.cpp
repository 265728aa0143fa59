#include "extio/extio_device.h"

#include <utility>

#include "extio/owner_tuner.h"

namespace varnel2::extio {

ExtioDevice::ExtioDevice(LinkServices services, std::string window_settings,
                         std::function<void(const std::string&)> log,
                         std::chrono::milliseconds linger)
    : services_(std::move(services)),
      window_settings_(std::move(window_settings)),
      log_(std::move(log)),
      linger_(linger) {}

ExtioDevice::~ExtioDevice() { Stop(); }

void ExtioDevice::SetHost(Host host) {
  std::lock_guard<std::mutex> lock(mutex_);
  host_ = std::move(host);
}

void ExtioDevice::TellHost(int kind, const std::string& text) {
  if (!host_logs_) return;
  Host host;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    host = host_;
  }
  if (host.message) host.message(kind, text);
}

void ExtioDevice::Log(const std::string& line) {
  if (log_) log_(line);
}

void ExtioDevice::SetSetting(int index, const std::string& value) {
  if (index < 0) return;
  std::string error;
  std::lock_guard<std::mutex> lock(mutex_);
  if (!extio::SetSetting(settings_, index, value, &error)) Log("setting ignored: " + error);
}

bool ExtioDevice::GetSetting(int index, std::string* description, std::string* value) {
  std::lock_guard<std::mutex> lock(mutex_);
  return extio::GetSetting(settings_, index, description, value);
}

void ExtioDevice::Init() {
  std::string warning;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!window_settings_.empty()) warning = TakeWindowSettings(settings_, window_settings_);
  }
  if (!warning.empty()) Log(warning);
}

ExtioSettings ExtioDevice::settings() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return settings_;
}

std::unique_ptr<LoTuner> ExtioDevice::OpenTuner(std::string* error) {
  const ExtioSettings settings = this->settings();
  // The program that owns the module comes first: the link is then not opened a second time.
  std::string owner_error;
  if (settings.owner_port != 0) {
    std::unique_ptr<LoTuner> owner = ConnectOwnerTuner(settings.owner_port, &owner_error);
    if (owner) return owner;
  }
  std::unique_ptr<LoTuner> link = OpenLinkTuner(settings, services_, error);
  if (!link && !owner_error.empty()) *error += " (" + owner_error + ")";
  return link;
}

void ExtioDevice::MakeWorker() {
  LoWorker::Events events;
  events.lo_changed = [this](int64_t reached_hz) {
    Log("the module gives " + std::to_string(reached_hz) + " Hz");
    Host host;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      host = host_;
    }
    if (host.status) host.status(kStatusLoChanged);
  };
  events.failed = [this](const std::string& text) {
    Log("failed: " + text);
    TellHost(kMessageError, "Varnel-2: " + text);
  };
  events.opened = [this](const std::string& route) { Log("tuning through " + route); };
  worker_ = std::make_unique<LoWorker>([this](std::string* error) { return OpenTuner(error); },
                                       std::move(events), linger_);
}

void ExtioDevice::Start(int64_t lo_hz) {
  if (!worker_) MakeWorker();
  running_ = true;
  SetLo(lo_hz);
}

int64_t ExtioDevice::SetLo(int64_t lo_hz) {
  int64_t lowest, highest;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    lowest = LowestLoHz(settings_);
    highest = HighestLoHz(settings_);
  }
  if (lo_hz < lowest) return -lowest;
  if (lo_hz > highest) return highest;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    last_lo_hz_ = lo_hz;
  }
  // While stopped the LO is only kept: StartHW programs what the host asks for then.
  if (running_) {
    worker_->Request(lo_hz);
  } else {
    asked_while_stopped_ = true;
  }
  return 0;
}

int64_t ExtioDevice::Lo() const {
  if (worker_ && !asked_while_stopped_) {
    const int64_t lo = worker_->Lo();
    if (lo != 0) return lo;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  return last_lo_hz_;
}

int ExtioDevice::Status() const { return worker_ && worker_->LastFailed() ? 1 : 0; }

void ExtioDevice::Stop() {
  running_ = false;
  asked_while_stopped_ = false;
  if (worker_) worker_->Stop();
}

void ExtioDevice::ReleaseAtUnload() {
  if (worker_) worker_->ReleaseAtUnload();
}

void ExtioDevice::ChangeSettings(const ExtioSettings& settings) {
  const bool running = running_;
  // The link of the old settings is closed once its frame is done.
  if (worker_) worker_->Stop();
  int64_t lo;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    settings_ = settings;
    settings_.link_stored = settings_.trim_stored = settings_.offset_stored = true;
    lo = last_lo_hz_;
  }
  Log("settings changed: link " + LinkText(settings.link) + ", trim " +
      std::to_string(settings.trim) + ", offset " + std::to_string(settings.offset_khz) +
      " kHz, owner port " + std::to_string(settings.owner_port) + ", reference " +
      (settings.reference ? ReferenceText(*settings.reference) : "from the reference file"));
  if (running && lo != 0) SetLo(lo);
}

}  // namespace varnel2::extio
