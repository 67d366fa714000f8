// Background threads.
//
// StartThread runs a routine on a new detached thread. Long-running routines
// poll StopRequested() and return soon after it becomes true: the window sets
// it when it closes, and then waits briefly (WaitForThreads) so that the
// process ends cleanly instead of tearing down threads mid-work.
#pragma once

#include <chrono>
#include <functional>

namespace korvessa {

// False when the thread cannot be started (also for want of memory). A
// std::bad_alloc that leaves the routine ends only its thread.
bool StartThread(std::function<void()> routine);

bool StopRequested();
void RequestStop();

// Waits until every thread started by StartThread has returned, or until the
// timeout; true when none is left running.
bool WaitForThreads(std::chrono::milliseconds timeout);

}  // namespace korvessa
