/*
 * The serial port and adapter fakes write a call down before they settle its outcome, so failed
 * calls show up in the record too. Outcomes come from public fields a test sets beforehand: flags
 * for the port, a status map for the adapter. The port also carries state, as settings, timeouts
 * and line levels succeed only between a successful Open and the next Close. The shared log is
 * held as a bare pointer and must outlive the fakes.
 */
#include "support/fakes.h"

namespace varnel2::testing {

void RecordingSerialPort::Record(const std::string& call) {
  calls.push_back(call);
  if (log_ != nullptr) log_->push_back(call);
}

bool RecordingSerialPort::Open(const std::string& device_path) {
  Record("open " + device_path);
  // A failed reopen clears this as well, so later calls on the port return false.
  is_open = open_succeeds;
  return open_succeeds;
}

bool RecordingSerialPort::ApplySettings() {
  Record("settings");
  return is_open && settings_succeed;
}

bool RecordingSerialPort::SetTimeouts(const CommTimeouts& t) {
  Record("timeouts " + std::to_string(t.ReadIntervalTimeout) + " " +
         std::to_string(t.ReadTotalTimeoutMultiplier) + " " +
         std::to_string(t.ReadTotalTimeoutConstant) + " " +
         std::to_string(t.WriteTotalTimeoutMultiplier) + " " +
         std::to_string(t.WriteTotalTimeoutConstant));
  last_timeouts = t;
  return is_open;
}

bool RecordingSerialPort::SetRts(bool high) {
  Record(high ? "rts 1" : "rts 0");
  return is_open;
}

bool RecordingSerialPort::SetDtr(bool high) {
  Record(high ? "dtr 1" : "dtr 0");
  return is_open;
}

void RecordingSerialPort::Close() {
  Record("close");
  is_open = false;
}

int64_t ScriptedTickCounter::Ticks() {
  ++reads;
  // With script {5, 9} and step 1, successive reads give 5, 9, 10, 11.
  if (!script.empty()) {
    last = script.front();
    script.pop_front();
  } else {
    last += step;
  }
  return last;
}

void RecordingSleeper::Sleep(uint32_t milliseconds) {
  sleeps.push_back(milliseconds);
  if (log_ != nullptr) log_->push_back("sleep " + std::to_string(milliseconds));
}

FtStatus FakeFtdiLibrary::StatusOf(const std::string& name) const {
  // Looking up with find leaves the map unchanged; a name without an entry yields 0, which Open
  // and Write take as success.
  const auto it = status.find(name);
  return it == status.end() ? 0 : it->second;
}

void FakeFtdiLibrary::Record(const std::string& call) {
  calls.push_back(call);
  if (log_ != nullptr) log_->push_back(call);
}

FtStatus FakeFtdiLibrary::Open(int device_index, FtHandle* handle) {
  Record("FT_Open " + std::to_string(device_index));
  const FtStatus s = StatusOf("open");
  *handle = s == 0 ? static_cast<FtHandle>(&device_) : nullptr;
  return s;
}

FtStatus FakeFtdiLibrary::SetBitMode(FtHandle handle, uint8_t pin_mask, uint8_t mode) {
  handles_seen.push_back(handle);
  Record("FT_SetBitMode " + std::to_string(pin_mask) + " " + std::to_string(mode));
  return StatusOf("bitmode");
}

FtStatus FakeFtdiLibrary::SetBaudRate(FtHandle handle, uint32_t baud_rate) {
  handles_seen.push_back(handle);
  Record("FT_SetBaudRate " + std::to_string(baud_rate));
  return StatusOf("baud");
}

FtStatus FakeFtdiLibrary::Write(FtHandle handle, const uint8_t* data, uint32_t count,
                                uint32_t* written) {
  handles_seen.push_back(handle);
  Record("FT_Write " + std::to_string(count));
  const FtStatus s = StatusOf("write");
  // The bytes are copied, so the caller may reuse its buffer; a failing write keeps its frame too,
  // though it reports 0 written.
  frames.emplace_back(data, data + count);
  *written = s == 0 ? count : 0;
  return s;
}

FtStatus FakeFtdiLibrary::Close(FtHandle handle) {
  handles_seen.push_back(handle);
  Record("FT_Close");
  return StatusOf("close");
}

void RecordingErrorDialog::ShowError(const std::string& message) {
  messages.push_back(message);
  if (log_ != nullptr) log_->push_back("dialog " + message);
}

}  // namespace varnel2::testing
