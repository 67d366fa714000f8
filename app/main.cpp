#include "app/program.h"

int main(int argc, char** argv) {
  return korvessa::RunProgram(argc, argv, korvessa::OnMainWindowCreated);
}
