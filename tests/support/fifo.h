#pragma once

// A FIFO with no writer, for the tests of code that must never wait on one. Code that opens it
// for reading in the blocking way would wait for ever; after a grace time this helper becomes a
// writer for a moment (writing nothing), so that such code goes on, reading an empty file, and
// the test fails on what that code then did instead of hanging.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace varnel2::testing {

class FifoWithoutWriter {
 public:
  explicit FifoWithoutWriter(std::string path,
                             std::chrono::milliseconds grace = std::chrono::seconds(3))
      : path_(std::move(path)), created_(::mkfifo(path_.c_str(), 0644) == 0) {
    thread_ = std::thread([this, grace] { ReleaseWaitingReaders(grace); });
  }
  FifoWithoutWriter(const FifoWithoutWriter&) = delete;
  FifoWithoutWriter& operator=(const FifoWithoutWriter&) = delete;
  ~FifoWithoutWriter() {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }

  const std::string& path() const { return path_; }
  bool created() const { return created_; }
  // A reader was found waiting on the FIFO and had to be let go.
  bool released_a_waiting_reader() const { return released_; }

 private:
  void ReleaseWaitingReaders(std::chrono::milliseconds grace) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (wake_.wait_for(lock, grace, [this] { return stop_; })) return;
    while (!wake_.wait_for(lock, std::chrono::milliseconds(10), [this] { return stop_; })) {
      // Opening for writing without waiting succeeds only while a reader has it open.
      const int fd = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd >= 0) {
        ::close(fd);
        released_ = true;
      }
    }
  }

  std::string path_;
  bool created_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;
  std::atomic<bool> released_{false};
  std::thread thread_;
};

}  // namespace varnel2::testing
