#include "system/ui/windowthreadqueue.h"

#include <fcntl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>

namespace korvessa {

WindowThreadQueue::WindowThreadQueue() : windowThread_(std::this_thread::get_id()) {
  int fds[2];
  if (pipe(fds) != 0) return;
  wakeRead_ = fds[0];
  wakeWrite_ = fds[1];
  for (int fd : fds) {
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    fcntl(fd, F_SETFD, FD_CLOEXEC);
  }
  // Parented to the application so that a notifier whose deletion was deferred
  // (Close() inside one of its own activations) is still freed at the end.
  auto* notifier =
      new QSocketNotifier(wakeRead_, QSocketNotifier::Read, QCoreApplication::instance());
  QObject::connect(notifier, &QSocketNotifier::activated, notifier, [this] { RunPending(); });
  notifier_ = notifier;
}

WindowThreadQueue::~WindowThreadQueue() {
  if (OnWindowThread()) Close();
  std::lock_guard lock(mutex_);
  // Not closed on the window thread: a notifier may still watch the pipe, so
  // the pipe is left open rather than made readable by closing it.
  if (!closed_) return;
  if (wakeRead_ >= 0) close(wakeRead_);
  if (wakeWrite_ >= 0) close(wakeWrite_);
}

void WindowThreadQueue::Wake() {
  if (wakeWrite_ < 0) return;
  char byte = 1;
  // A full pipe is already readable; nothing is lost.
  [[maybe_unused]] ssize_t written = write(wakeWrite_, &byte, 1);
}

bool WindowThreadQueue::RunAndWait(std::function<void()> routine) {
  auto job = std::make_shared<Job>();
  job->routine = std::move(routine);
  std::unique_lock lock(mutex_);
  if (closed_ || wakeWrite_ < 0) return false;
  jobs_.push_back(job);
  Wake();
  finishedChanged_.wait(lock, [&] { return job->finished || closed_; });
  return job->finished;
}

bool WindowThreadQueue::Post(std::function<void()> routine) {
  auto job = std::make_shared<Job>();
  job->routine = std::move(routine);
  std::lock_guard lock(mutex_);
  if (closed_ || wakeWrite_ < 0) return false;
  jobs_.push_back(std::move(job));
  Wake();
  return true;
}

void WindowThreadQueue::RunPending() {
  std::unique_lock lock(mutex_);
  if (closed_) return;
  // Drain the wake bytes before taking jobs: a job queued after this point
  // writes a new byte and so triggers another activation.
  char buffer[64];
  while (read(wakeRead_, buffer, sizeof buffer) > 0) {
  }
  // A routine may open a modal box whose loop re-enters here; each job is
  // taken off the queue before it runs, so none runs twice.
  while (!closed_ && !jobs_.empty()) {
    std::shared_ptr<Job> job = std::move(jobs_.front());
    jobs_.pop_front();
    lock.unlock();
    job->routine();
    lock.lock();
    job->finished = true;
    finishedChanged_.notify_all();
  }
}

void WindowThreadQueue::Close() {
  std::deque<std::shared_ptr<Job>> dropped;
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    closed_ = true;
    dropped.swap(jobs_);
    finishedChanged_.notify_all();
  }
  // Close() may run inside the notifier's own activation (a routine that
  // closed the window), so the notifier is only disabled here and deleted
  // later by the event loop.
  if (auto* notifier = static_cast<QSocketNotifier*>(notifier_)) {
    notifier->setEnabled(false);
    notifier->deleteLater();
    notifier_ = nullptr;
  }
  // Dropped routines are destroyed here, on the window thread.
}

bool WindowThreadQueue::IsClosed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

}  // namespace korvessa
