// Handing files, folders and web addresses to the desktop.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "core/text.h"

namespace korvessa {

// Opens a folder in the file manager or a document in its application.
// Returns at once; failures are ignored.
void ShellOpen(TextView path);
// Opens an http:// or https:// address in the browser; any other address
// (a local path, file:, another scheme) is not opened. Returns at once.
void OpenUrl(TextView address);

// Test seam: while installed, the opener receives the argument list that would
// have been started (e.g. {"xdg-open", "/path"}) instead of starting it.
using DesktopOpener = std::function<void(const std::vector<std::string>& command)>;
void SetDesktopOpenerForTesting(DesktopOpener opener);

// Starts a program (looked up in PATH) with exactly these arguments, no shell
// between, in its own session; returns its process id, or -1 when it could
// not be started. Never waits for it, and it leaves no zombie behind.
int StartDetached(const std::vector<std::string>& command);

}  // namespace korvessa
