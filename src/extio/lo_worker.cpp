#include "extio/lo_worker.h"

#include <utility>

namespace varnel2::extio {

LoWorker::LoWorker(TunerSource source, Events events, std::chrono::milliseconds linger)
    : source_(std::move(source)), events_(std::move(events)), linger_(linger) {}

LoWorker::~LoWorker() { Stop(); }

void LoWorker::Request(int64_t lo_hz) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    pending_ = lo_hz;
    asked_hz_ = lo_hz;
    if (!running_) {
      // A thread that lingered out is past its loop: it is let go of before the next one.
      if (thread_) thread_->Finish();
      stopping_ = false;
      running_ = true;
      thread_ = WorkerThread::Start([this] { Run(); });
      if (!thread_) {
        running_ = false;
        pending_.reset();
        last_failed_ = true;
      }
    }
  }
  wake_.notify_one();
}

int64_t LoWorker::Lo() const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (pending_ || busy_ || last_failed_) return asked_hz_;
  return lo_hz_;
}

bool LoWorker::LastFailed() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return last_failed_;
}

bool LoWorker::ThreadRunning() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return running_;
}

bool LoWorker::LinkOpen() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return tuner_ != nullptr;
}

void LoWorker::Stop() {
  std::unique_ptr<LoTuner> closing;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    stopping_ = true;
    pending_.reset();
    // Asked from one of the worker's own events: it ends, closing the link, once they return.
    if (running_ && worker_id_ == std::this_thread::get_id()) return;
    wake_.notify_one();
    ended_.wait(lock, [this] { return !running_; });
    if (thread_) thread_->Finish();
    thread_.reset();
    // Left open by a thread that lingered out.
    closing = std::move(tuner_);
  }
  closing.reset();
  idle_.notify_all();
}

void LoWorker::ReleaseAtUnload() {
  // No thread of the worker runs (each holds the DLL while it does); nothing here waits.
  if (thread_) thread_->Finish();
  thread_.reset();
  tuner_.reset();
}

bool LoWorker::WaitIdle(int timeout_ms) {
  std::unique_lock<std::mutex> lock(mutex_);
  return idle_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                        [this] { return !pending_ && !busy_ && !delivering_; });
}

void LoWorker::Run() {
  std::unique_lock<std::mutex> lock(mutex_);
  worker_id_ = std::this_thread::get_id();
  for (;;) {
    // A host that has gone quiet (or unloaded the DLL without CloseHW) holds no thread: the
    // link stays open for the next request, which starts another.
    if (!wake_.wait_for(lock, linger_, [this] { return stopping_ || pending_.has_value(); })) break;
    if (stopping_) break;
    const int64_t asked = *pending_;
    pending_.reset();
    busy_ = true;
    lock.unlock();

    TuneOutcome outcome;
    if (!tuner_) {
      tuner_ = source_(&outcome.error);
      if (tuner_ && events_.opened) events_.opened(tuner_->Route());
    }
    if (tuner_) {
      outcome = tuner_->Tune(asked);
      // A failed frame may leave the link in any state: the next request opens it again.
      if (!outcome.ok) tuner_.reset();
    }

    lock.lock();
    busy_ = false;
    last_failed_ = !outcome.ok;
    bool announce = false;
    if (outcome.ok) {
      lo_hz_ = outcome.reached_hz;
      // Only for the host's newest request, and never for the host asking for the LO it was
      // just told of (a host that asks again for what GetHWLO said must not be sent round).
      announce = !pending_ && outcome.reached_hz != asked && announced_hz_ != asked;
      if (announce) announced_hz_ = outcome.reached_hz;
    }
    // The host may ask for the LO from inside the callback: Lo() already gives the new one.
    delivering_ = true;
    lock.unlock();
    if (!outcome.ok && events_.failed) events_.failed(outcome.error);
    if (announce && events_.lo_changed) events_.lo_changed(outcome.reached_hz);
    lock.lock();
    delivering_ = false;
    if (!pending_) idle_.notify_all();
  }
  if (stopping_) {
    // Stopped: the way to the module is closed by the thread that used it, after its frame.
    std::unique_ptr<LoTuner> closing = std::move(tuner_);
    lock.unlock();
    closing.reset();
    lock.lock();
  }
  running_ = false;
  worker_id_ = {};
  ended_.notify_all();
  idle_.notify_all();
}

}  // namespace varnel2::extio
