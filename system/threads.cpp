#include "system/threads.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

namespace korvessa {
namespace {

std::atomic<bool> stopRequested{false};
std::mutex runningMutex;
std::condition_variable runningChanged;
int running = 0;

}  // namespace

bool StartThread(std::function<void()> routine) {
  {
    std::lock_guard lock(runningMutex);
    ++running;
  }
  try {
    std::thread([routine = std::move(routine)] {
      // A routine says itself when memory runs short; one that does not
      // ends its thread here rather than the program.
      try {
        routine();
      } catch (const std::bad_alloc&) {
      }
      std::lock_guard lock(runningMutex);
      --running;
      runningChanged.notify_all();
    }).detach();
    return true;
  } catch (const std::bad_alloc&) {
    // No memory for the thread's routine: as a thread that cannot be started.
    std::lock_guard lock(runningMutex);
    --running;
    runningChanged.notify_all();
    return false;
  } catch (const std::system_error&) {
    std::lock_guard lock(runningMutex);
    --running;
    runningChanged.notify_all();
    return false;
  }
}

bool StopRequested() { return stopRequested.load(std::memory_order_relaxed); }

void RequestStop() { stopRequested.store(true); }

bool WaitForThreads(std::chrono::milliseconds timeout) {
  std::unique_lock lock(runningMutex);
  return runningChanged.wait_for(lock, timeout, [] { return running == 0; });
}

}  // namespace korvessa
