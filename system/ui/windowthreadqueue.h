// Hands routines from background threads to the window thread.
//
// Background threads never call Qt: they put a routine into this queue (a
// plain mutex-guarded list) and wake the window thread through a pipe that a
// socket notifier watches. The window thread runs the routines in order from
// its event loop, including the loops of modal boxes and PumpEvents.
//
// Shutdown: Close() (window thread, when the window goes away) drops every
// routine that has not run and releases every thread waiting in RunAndWait, so
// the window thread can then wait for background threads without a deadlock.
// After Close() nothing more is queued or run.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

class QObject;

namespace korvessa {

class WindowThreadQueue {
 public:
  // Must be created on the window thread, after the QApplication, and
  // closed there (Close() or destruction on that thread) before it goes.
  WindowThreadQueue();
  ~WindowThreadQueue();
  WindowThreadQueue(const WindowThreadQueue&) = delete;
  WindowThreadQueue& operator=(const WindowThreadQueue&) = delete;

  bool OnWindowThread() const { return std::this_thread::get_id() == windowThread_; }

  // Runs the routine on the window thread and returns once it has run: true.
  // False when the queue is or becomes closed before the routine finished;
  // the routine may then not run at all, or still be running (a modal box), so
  // it must own everything it touches. Never call it on the window thread.
  bool RunAndWait(std::function<void()> routine);
  // Queues the routine and returns at once; false when closed. Any thread.
  bool Post(std::function<void()> routine);

  // Window thread: see the file comment. Idempotent.
  void Close();
  bool IsClosed() const;

 private:
  struct Job {
    std::function<void()> routine;
    bool finished = false;
  };

  void Wake();        // caller holds mutex_
  void RunPending();  // window thread

  std::thread::id windowThread_;
  mutable std::mutex mutex_;
  std::condition_variable finishedChanged_;
  std::deque<std::shared_ptr<Job>> jobs_;
  bool closed_ = false;
  int wakeRead_ = -1;
  int wakeWrite_ = -1;
  QObject* notifier_ = nullptr;  // window thread only
};

}  // namespace korvessa
