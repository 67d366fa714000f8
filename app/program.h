// Program start and end.
#pragma once

#include <functional>

namespace korvessa {

// The program's start-up routine: nothing to do yet.
int StartupHook();
// Once the window and its controls exist: the usage counts, then the update
// notice, each on its own thread; neither is waited for.
void OnMainWindowCreated();

// Runs the program: fixes the run directory, starts with an empty report
// list, shows the main window centred and runs the event loop until the
// window closes. Then background threads are asked to stop and the window's
// controls stop answering them; threads still running after a short wait do
// not hold the process up. `onWindowCreated` is OnMainWindowCreated except
// in tests. Returns the exit code (0), or does not return when threads were
// still running and the process was ended at once.
int RunProgram(int& argc, char** argv, const std::function<void()>& onWindowCreated);

}  // namespace korvessa
