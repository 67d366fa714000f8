#include "system/shell.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <thread>

#include "core/encoding.h"
#include "system/nativepath.h"

extern char** environ;

namespace korvessa {
namespace {

std::mutex openerMutex;
DesktopOpener testOpener;

constexpr const char* kDesktopOpener = "xdg-open";

bool StartsWithIgnoringCase(TextView text, TextView prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

void HandToDesktop(std::vector<std::string> command) {
  DesktopOpener opener;
  {
    std::lock_guard lock(openerMutex);
    opener = testOpener;
  }
  if (opener) {
    opener(command);
    return;
  }
  StartDetached(command);
}

}  // namespace

int StartDetached(const std::vector<std::string>& command) {
  if (command.empty()) return -1;
  std::vector<char*> argv;
  for (const std::string& arg : command) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attributes);
  // Nothing to read from us; its own session, so that it outlives the window
  // and no signal meant for us reaches it; a clean signal state.
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setflags(&attributes,
                           POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  int failed = posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (failed != 0) return -1;
  // The caller never waits; a small thread does, so the child leaves no
  // zombie behind however long it runs.
  try {
    std::thread([pid] {
      while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  } catch (const std::system_error&) {
    // Without a thread the child is reaped when the program ends.
  }
  return pid;
}

void ShellOpen(TextView path) {
  auto native = NativePath(path);
  if (!native || native->empty()) return;
  // A name starting with "-" would read as an option of the opener.
  if ((*native)[0] == '-') native->insert(0, "./");
  HandToDesktop({kDesktopOpener, *native});
}

void OpenUrl(TextView address) {
  // The address comes from outside: only web pages are opened, never a local
  // file, another scheme or anything the opener could take as a command.
  size_t schemeLength;
  if (StartsWithIgnoringCase(address, "http://")) {
    schemeLength = 7;
  } else if (StartsWithIgnoringCase(address, "https://")) {
    schemeLength = 8;
  } else {
    return;
  }
  if (address.size() == schemeLength) return;
  auto utf8 = GbkToUtf8Exact(address);
  if (!utf8) return;
  std::string url;
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (unsigned char c : *utf8) {
    if (c < 0x20 || c == 0x7F) return;
    if (c >= 0x80 || c == ' ' || c == '"' || c == '<' || c == '>') {
      url += '%';
      url += kHex[c >> 4];
      url += kHex[c & 0xF];
    } else {
      url += static_cast<char>(c);
    }
  }
  HandToDesktop({kDesktopOpener, url});
}

void SetDesktopOpenerForTesting(DesktopOpener opener) {
  std::lock_guard lock(openerMutex);
  testOpener = std::move(opener);
}

}  // namespace korvessa
