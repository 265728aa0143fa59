#include <windows.h>

#include <utility>

#include "extio/worker_thread.h"

namespace varnel2::extio {
namespace {

struct Launch {
  std::function<void()> body;
  HMODULE module = nullptr;
};

DWORD WINAPI ThreadMain(void* argument) {
  HMODULE module;
  {
    std::unique_ptr<Launch> launch(static_cast<Launch*>(argument));
    module = launch->module;
    launch->body();
  }
  // The reference taken for this thread may be the DLL's last one (its host has unloaded it):
  // the DLL then goes with this call, which never returns into it.
  FreeLibraryAndExitThread(module, 0);
  return 0;
}

}  // namespace

struct WorkerThread::Handle {
  HANDLE thread = nullptr;
};

std::unique_ptr<WorkerThread> WorkerThread::Start(std::function<void()> body) {
  auto launch = std::make_unique<Launch>();
  launch->body = std::move(body);
  // Taken here, on the host's call, while the DLL is surely loaded; the new thread gives it
  // back as its last act.
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                          reinterpret_cast<LPCWSTR>(&ThreadMain), &launch->module)) {
    return nullptr;
  }
  const HMODULE module = launch->module;
  const HANDLE thread = CreateThread(nullptr, 0, ThreadMain, launch.get(), 0, nullptr);
  if (thread == nullptr) {
    FreeLibrary(module);
    return nullptr;
  }
  launch.release();
  auto handle = std::make_unique<Handle>();
  handle->thread = thread;
  return std::unique_ptr<WorkerThread>(new WorkerThread(std::move(handle)));
}

WorkerThread::WorkerThread(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}

WorkerThread::~WorkerThread() { Finish(); }

void WorkerThread::Finish() {
  if (handle_->thread != nullptr) CloseHandle(handle_->thread);
  handle_->thread = nullptr;
}

}  // namespace varnel2::extio
