#include "app/program.h"

// In sanitizer builds: the session bus connection that Qt's desktop
// integration opens through libdbus is freed by the process end, not before.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }

int main(int argc, char** argv) {
  return korvessa::RunProgram(argc, argv, korvessa::OnMainWindowCreated);
}
