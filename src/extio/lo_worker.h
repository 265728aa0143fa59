#pragma once

// The receiver's local oscillator as an ExtIO host tunes it: the host's calls run on its
// user-interface thread and only record the newest request; one worker thread owns the link
// and programs the newest request, so a burst of requests (a mouse wheel) ends in the last one
// and the host never waits for a frame. The thread ends when no request has come for a while
// (the link stays open), and the next request starts another: a host that unloads the DLL
// without CloseHW leaves no thread running in it (worker_thread.h).

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "extio/worker_thread.h"

namespace varnel2::extio {

// What one tuning came to.
struct TuneOutcome {
  bool ok = false;
  int64_t reached_hz = 0;  // the LO the module gives now (when ok)
  std::string error;       // why not (when not ok)
};

// One way to the module: the link itself, or the program that owns it.
class LoTuner {
 public:
  virtual ~LoTuner() = default;
  // Programs the LO in Hz and says what the module gives; blocks for the frame.
  virtual TuneOutcome Tune(int64_t lo_hz) = 0;
  // How the module is reached, for the log ("COM3", "the owner on 127.0.0.1:4532").
  virtual std::string Route() const = 0;
};

// Opens the way to the module for the next request: at the first one and after a failure
// (which closed the way before). Null, with *error set, when there is none now.
using TunerSource = std::function<std::unique_ptr<LoTuner>(std::string* error)>;

class LoWorker {
 public:
  struct Events {
    // The module gives another LO than the host asked for (status 101 to the host).
    std::function<void(int64_t reached_hz)> lo_changed;
    // A request could not be programmed; the next one tries the link again.
    std::function<void(const std::string& text)> failed;
    // A way to the module was opened, for the log.
    std::function<void(const std::string& route)> opened;
  };

  // How long the thread waits for another request before it ends.
  static constexpr std::chrono::milliseconds kLinger{1000};

  LoWorker(TunerSource source, Events events, std::chrono::milliseconds linger = kLinger);
  // Stops as Stop does.
  ~LoWorker();
  LoWorker(const LoWorker&) = delete;
  LoWorker& operator=(const LoWorker&) = delete;

  // Records the request as the newest one and returns at once; starts the worker thread when
  // none runs (at the first request, after Stop, after the thread lingered out).
  void Request(int64_t lo_hz);

  // The LO for the host: while a request waits or is being programmed, the newest one asked;
  // once programmed, the LO the module gives; after a failure, the one that was asked. 0
  // before any request.
  int64_t Lo() const;

  // True while the last request that was programmed failed.
  bool LastFailed() const;

  // Lets the frame in progress finish, drops a request still waiting, ends the thread and
  // closes the way to the module.
  void Stop();

  // Until no request waits and none is being programmed, or the timeout passes; true when idle.
  bool WaitIdle(int timeout_ms);

  // Whether a thread of the worker runs now, and whether the way to the module is open.
  bool ThreadRunning() const;
  bool LinkOpen() const;

  // The DLL is being unloaded (by a host that did not call CloseHW): closes the way to the
  // module without waiting for anything, as the loader lock demands. No thread of the worker
  // runs then: each holds the DLL loaded while it runs.
  void ReleaseAtUnload();

 private:
  void Run();

  TunerSource source_;
  Events events_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::condition_variable ended_;  // the thread's loop is over
  std::optional<int64_t> pending_;
  bool busy_ = false;
  bool delivering_ = false;  // the events of a tuning are being delivered
  bool stopping_ = false;
  bool running_ = false;  // a thread runs the loop
  std::chrono::milliseconds linger_;
  int64_t asked_hz_ = 0;
  int64_t lo_hz_ = 0;
  // The LO last announced with lo_changed: asked again, it is not announced once more.
  std::optional<int64_t> announced_hz_;
  bool last_failed_ = false;
  std::unique_ptr<WorkerThread> thread_;
  std::thread::id worker_id_;
  // Used by the running thread only; kept between threads, closed by Stop.
  std::unique_ptr<LoTuner> tuner_;
};

}  // namespace varnel2::extio
