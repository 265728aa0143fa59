#pragma once

// The thread the LO worker runs on. On Windows the DLL it runs in may be unloaded by a host
// that never called CloseHW (FreeLibrary straight away): each thread holds its DLL loaded from
// before it starts until its last instruction (it leaves through FreeLibraryAndExitThread),
// so no thread ever runs the code of an unloaded DLL, and the host's FreeLibrary waits for
// nothing. (The loader lock forbids waiting for a thread while the DLL is being unloaded.)

#include <functional>
#include <memory>

namespace varnel2::extio {

class WorkerThread {
 public:
  // Runs body on a new thread; null when no thread can be made.
  static std::unique_ptr<WorkerThread> Start(std::function<void()> body);
  // Finishes as Finish does.
  ~WorkerThread();
  WorkerThread(const WorkerThread&) = delete;
  WorkerThread& operator=(const WorkerThread&) = delete;

  // Once body has returned or is about to (it told so under the caller's lock): lets go of the
  // thread. On Linux it is joined; on Windows its handle is closed, and the thread, which
  // waits for no one, ends by itself holding its DLL until then, so that this never waits for
  // the loader (a DLL's detach may call it).
  void Finish();

 private:
  struct Handle;
  explicit WorkerThread(std::unique_ptr<Handle> handle);
  std::unique_ptr<Handle> handle_;
};

}  // namespace varnel2::extio
