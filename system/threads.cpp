#include "system/threads.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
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
      routine();
      std::lock_guard lock(runningMutex);
      --running;
      runningChanged.notify_all();
    }).detach();
    return true;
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
