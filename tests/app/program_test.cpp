// The program's end, watched from outside: the probe runs the real start and
// end (RunProgram) with chosen background work.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "tests/support/sanitized.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;

struct ProbeRun {
  bool ended = false;
  int exitCode = -1;
  std::chrono::milliseconds took{};
  std::string errors;
};

ProbeRun RunProbe(const char* mode) {
  ProbeRun run;
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  const std::string errorFile =
      testing::TempDir() + "endprobe-" + mode + "-" + std::to_string(getpid()) + ".err";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 2, errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  char* argv[] = {const_cast<char*>(KORVESSA_ENDPROBE), const_cast<char*>(mode), nullptr};
  pid_t pid = 0;
  const auto start = std::chrono::steady_clock::now();
  if (posix_spawn(&pid, KORVESSA_ENDPROBE, &actions, nullptr, argv, environ) != 0) return run;
  posix_spawn_file_actions_destroy(&actions);

  // Generous: the probe's own slow thread sleeps for 30 s, so a program that
  // waited for it could not end in time.
  const auto deadline = start + 20s;
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return run;
    }
    std::this_thread::sleep_for(5ms);
  }
  run.took = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - start);
  run.ended = WIFEXITED(status);
  run.exitCode = run.ended ? WEXITSTATUS(status) : -1;
  std::ifstream in(errorFile);
  std::stringstream text;
  text << in.rdbuf();
  run.errors = text.str();
  std::remove(errorFile.c_str());
  return run;
}

void ExpectCleanEnd(const ProbeRun& run) {
  ASSERT_TRUE(run.ended) << "the program did not end by itself\n" << run.errors;
  EXPECT_EQ(run.exitCode, 0) << run.errors;
  EXPECT_EQ(run.errors.find("Sanitizer"), std::string::npos) << run.errors;
  EXPECT_EQ(run.errors.find("runtime error"), std::string::npos) << run.errors;
}

TEST(ProgramEnd, ClosingWhileThreadsWorkEndsAtOnce) {
  const ProbeRun run = RunProbe("close-busy");
  ExpectCleanEnd(run);
  // Far below the 30 s of the thread that ignores the stop request.
  EXPECT_LT(run.took, 10s);
}

// The merge threads hear the stop request and end within the program's wait
// (up to a second), and the program ends soon after the close, however long
// its start took on a busy machine.
TEST(ProgramEnd, ClosingDuringAMergeEndsAtOnce) {
  const ProbeRun run = RunProbe("merge-close");
  ExpectCleanEnd(run);
  EXPECT_NE(run.errors.find("every thread ended"), std::string::npos) << run.errors;
  const std::size_t at = run.errors.find("ended ");
  ASSERT_NE(at, std::string::npos) << run.errors;
  EXPECT_LT(std::stol(run.errors.substr(at + 6)), 5000) << run.errors;
}

// Button ④ on reports whose table does not fit the memory left: the window
// says "内存不足", shows no rows and goes on until it is closed.
TEST(ProgramEnd, AMergeThatRunsShortOfMemorySaysSoAndTheWindowGoesOn) {
#if defined(KORVESSA_TEST_SANITIZED)
  GTEST_SKIP() << "a sanitizer's shadow memory does not fit an address-space limit";
#else
  const ProbeRun run = RunProbe("merge-oom");
  ExpectCleanEnd(run);
  EXPECT_NE(run.errors.find("endprobe: message \xC4\xDA\xB4\xE6\xB2\xBB\xD7\xE3\n"),
            std::string::npos)
      << run.errors;
  EXPECT_NE(run.errors.find("endprobe: 0 rows\n"), std::string::npos) << run.errors;
  EXPECT_NE(run.errors.find("every thread ended"), std::string::npos) << run.errors;
#endif
}

TEST(ProgramEnd, ACloseSeenWhilePumpingEndsTheProgramAfterTheAction) {
  ExpectCleanEnd(RunProbe("pump"));
}

TEST(ProgramEnd, ClosingAnIdleWindowEndsNormally) { ExpectCleanEnd(RunProbe("idle-close")); }

}  // namespace
