#include "extio/extio_link.h"

#include <chrono>

#include "link/system_clock.h"
#include "support/fakes.h"
#include "synth/pll.h"

namespace varnel2::testing {

bool GatedAdapterState::WaitForWrites(int count) {
  std::unique_lock<std::mutex> lock(mutex);
  return changed.wait_for(lock, std::chrono::seconds(5), [&] { return writes_started >= count; });
}

FtStatus GatedAdapter::Open(int device_index, FtHandle* handle) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->calls.push_back("FT_Open " + std::to_string(device_index));
  const FtStatus status = state_->open_status;
  state_->open_status = 0;
  *handle = status == 0 ? &token_ : nullptr;
  return status;
}

FtStatus GatedAdapter::SetBitMode(FtHandle handle, uint8_t, uint8_t) {
  return handle == &token_ ? 0 : 1;
}

FtStatus GatedAdapter::SetBaudRate(FtHandle handle, uint32_t) { return handle == &token_ ? 0 : 1; }

FtStatus GatedAdapter::Write(FtHandle handle, const uint8_t* data, uint32_t count,
                             uint32_t* written) {
  std::unique_lock<std::mutex> lock(state_->mutex);
  if (handle != &token_) {
    *written = 0;
    return 1;
  }
  ++state_->writes_started;
  state_->calls.push_back("FT_Write " + std::to_string(count));
  state_->changed.notify_all();
  state_->changed.wait(lock, [&] { return state_->gate_open; });
  state_->frames.emplace_back(data, data + count);
  *written = count;
  return 0;
}

FtStatus GatedAdapter::Close(FtHandle handle) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->calls.push_back("FT_Close");
  return handle == &token_ ? 0 : 1;
}

extio::LinkServices GatedServices(std::shared_ptr<GatedAdapterState> state,
                                  std::function<std::unique_ptr<SerialPort>()> serial) {
  extio::LinkServices services;
  services.serial_port =
      serial ? std::move(serial) : [] { return std::make_unique<RecordingSerialPort>(); };
  services.ftdi_library = [state](const std::string&, const std::string&) {
    return std::make_unique<GatedAdapter>(state);
  };
  services.tick_counter = [] { return std::make_unique<SteadyTickCounter>(); };
  services.sleeper = [] { return std::make_unique<ThreadSleeper>(); };
  return services;
}

int64_t DecodedLoHz(const std::vector<std::vector<uint8_t>>& frames) {
  std::vector<uint8_t> all;
  for (const auto& frame : frames) all.insert(all.end(), frame.begin(), frame.end());
  const sim::DecodeResult decoded = sim::DecodeLines(sim::LevelsFromPinImages(all, 11));
  sim::VirtualModule module;
  sim::ApplyTransactions(module, decoded.transactions);
  const std::optional<sim::Ratio> output = module.OutputFrequency();
  if (!output) return 0;
  // kHz of the output to Hz of the LO (a quarter), rounded half to even.
  return RoundHalfEven(output->numerator * 1000, output->denominator * 4);
}

}  // namespace varnel2::testing
