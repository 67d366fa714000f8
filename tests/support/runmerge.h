// Runs korvessa-merge (KORVESSA_MERGE_PROGRAM, set by the test's build) as a
// separate program, its standard output and error going to files.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/tempfolder.h"

namespace korvessa::testing {

struct Outcome {
  int status = -1;  // exit status; -1 when killed by a signal
  int signal = 0;   // the signal that ended it
  bool timedOut = false;
  std::string out;
  std::string err;
};

// Starts the program with its output going to the given files; `inChild`
// runs in the new process just before it becomes the program.
inline pid_t StartMerge(const std::vector<std::string>& args, const std::string& outPath,
                        const std::string& errPath, const std::function<void()>& inChild = {}) {
  std::vector<std::string> copies = args;
  std::string program = KORVESSA_MERGE_PROGRAM;
  std::vector<char*> argv;
  argv.push_back(program.data());
  for (auto& a : copies) argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    if (!freopen(outPath.c_str(), "wb", stdout) || !freopen(errPath.c_str(), "wb", stderr))
      _exit(127);
    if (inChild) inChild();
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  return pid;
}

// Waits for the program; one that is still running after `timeout` is
// killed and reported as timed out.
inline void WaitForMerge(pid_t pid, std::chrono::seconds timeout, Outcome& outcome) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > end) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      outcome.timedOut = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  outcome.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
}

inline Outcome RunMerge(const std::vector<std::string>& args,
                        std::chrono::seconds timeout = std::chrono::seconds(120)) {
  TempFolder capture;
  const std::string outPath = (capture.path() / "out").string();
  const std::string errPath = (capture.path() / "err").string();
  Outcome outcome;
  WaitForMerge(StartMerge(args, outPath, errPath), timeout, outcome);
  outcome.out = ReadFile(outPath);
  outcome.err = ReadFile(errPath);
  return outcome;
}

}  // namespace korvessa::testing
