#include <thread>
#include <utility>

#include "extio/worker_thread.h"

namespace varnel2::extio {

struct WorkerThread::Handle {
  std::thread thread;
};

std::unique_ptr<WorkerThread> WorkerThread::Start(std::function<void()> body) {
  auto handle = std::make_unique<Handle>();
  handle->thread = std::thread(std::move(body));
  return std::unique_ptr<WorkerThread>(new WorkerThread(std::move(handle)));
}

WorkerThread::WorkerThread(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}

WorkerThread::~WorkerThread() { Finish(); }

void WorkerThread::Finish() {
  if (handle_->thread.joinable()) handle_->thread.join();
}

}  // namespace varnel2::extio
