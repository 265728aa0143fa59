#pragma once

// What the DLL's entry points do, apart from the exports themselves: the settings, the LO
// requests and the worker that programs them, the choice between the owner of the module and
// the link, and what the host and the log are told. The host's calls return at once; only the
// worker waits for frames.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "extio/extio_settings.h"
#include "extio/link_tuner.h"
#include "extio/lo_worker.h"

namespace varnel2::extio {

// The host's status codes (the callback's status with count -1).
constexpr int kStatusLoChanged = 101;
// Texts for a host that has said it takes them (its "supports logging" information).
constexpr int kMessageError = 149;
constexpr int kMessageLog = 151;
// The host's information number for "supports logging".
constexpr int kHostSupportsLogging = 10;

class ExtioDevice {
 public:
  struct Host {
    // A status for the host (kStatusLoChanged).
    std::function<void(int status)> status;
    // A text for the host's log (kMessageError, kMessageLog), when it takes them.
    std::function<void(int kind, const std::string& text)> message;
  };

  // `window_settings` names the window's init.txt (empty: none); `log` gets every line for the
  // user's log file.
  // `linger`: how long the worker's thread waits for the next request before it ends.
  ExtioDevice(LinkServices services, std::string window_settings,
              std::function<void(const std::string&)> log,
              std::chrono::milliseconds linger = LoWorker::kLinger);
  ~ExtioDevice();

  void SetHost(Host host);
  void HostSupportsLogging() { host_logs_ = true; }
  // A text for the host's own log, when it keeps one (kMessageError, kMessageLog).
  void TellHost(int kind, const std::string& text);

  // The host's settings calls. An index of -1 in SetSetting only says that the host keeps
  // settings (it gives them next); a value not understood is logged and changes nothing.
  void SetSetting(int index, const std::string& value);
  bool GetSetting(int index, std::string* description, std::string* value);

  // InitHW: the settings the host has not given are taken from the window's init.txt.
  void Init();
  // StartHW: starts the worker with the LO.
  void Start(int64_t lo_hz);
  // SetHWLO: 0 when the LO is recorded, -lowest below the range, +highest above it (nothing is
  // recorded then).
  int64_t SetLo(int64_t lo_hz);
  // GetHWLO (LoWorker::Lo), or the last LO asked before the worker started.
  int64_t Lo() const;
  // GetStatus: 0, or 1 while the last request failed.
  int Status() const;
  // Until the worker has nothing left to do, at most timeout_ms; true when it is idle.
  bool WaitIdle(int timeout_ms) { return !worker_ || worker_->WaitIdle(timeout_ms); }
  // Whether the worker's thread runs now (it ends when the host has gone quiet), and whether
  // the way to the module is open.
  bool WorkerRunning() const { return worker_ && worker_->ThreadRunning(); }
  bool LinkOpen() const { return worker_ && worker_->LinkOpen(); }
  // StopHW, CloseHW: the frame on the bus finishes, the worker ends, the link is closed.
  void Stop();
  // The host unloads the DLL without CloseHW: the link is closed, nothing waited for
  // (LoWorker::ReleaseAtUnload).
  void ReleaseAtUnload();

  // A copy of the settings in force (the panel shows them, ChangeSettings takes them back).
  ExtioSettings settings() const;
  // New settings from the panel: they count as stored; a running worker is restarted on them
  // (its link closed after the frame on the bus), and the LO asked last is programmed again.
  void ChangeSettings(const ExtioSettings& settings);

 private:
  std::unique_ptr<LoTuner> OpenTuner(std::string* error);
  void Log(const std::string& line);
  void MakeWorker();

  LinkServices services_;
  std::string window_settings_;
  std::function<void(const std::string&)> log_;
  std::chrono::milliseconds linger_;
  mutable std::mutex mutex_;  // guards settings_, host_, last_lo_hz_
  ExtioSettings settings_;
  Host host_;
  std::atomic<bool> host_logs_ = false;
  int64_t last_lo_hz_ = 0;
  // Between StartHW and StopHW; only the host's thread changes these.
  bool running_ = false;
  bool asked_while_stopped_ = false;
  std::unique_ptr<LoWorker> worker_;
};

}  // namespace varnel2::extio
