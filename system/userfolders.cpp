#include "system/userfolders.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "system/nativepath.h"

namespace korvessa {
namespace {

constexpr std::string_view kDocumentsKey = "XDG_DOCUMENTS_DIR";

std::string Environment(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

// Without trailing slashes. The root folder becomes the empty text: as the
// home folder it still joins with "/name" into "/name"; as the documents
// folder it counts as none.
std::string WithoutTrailingSlash(std::string path) {
  while (!path.empty() && path.back() == '/') path.pop_back();
  return path;
}

std::string NativeHome() {
  std::string home = Environment("HOME");
  if (!home.empty()) return home;
  std::vector<char> buffer(16384);
  passwd entry;
  passwd* found = nullptr;
  if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
      found != nullptr && found->pw_dir != nullptr) {
    return found->pw_dir;
  }
  return {};
}

bool IsFolder(const std::string& path) {
  struct stat st;
  return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The value of one line "XDG_DOCUMENTS_DIR=..." of user-dirs.dirs, which the
// shell reads: a double-quoted path that is either "$HOME/..." or absolute,
// with "\" escaping the next character. Nothing for any other form.
std::optional<std::string> DocumentsEntry(std::string_view line, const std::string& home) {
  size_t i = line.find_first_not_of(" \t");
  if (i == std::string_view::npos || line.substr(i, kDocumentsKey.size()) != kDocumentsKey) {
    return std::nullopt;
  }
  i += kDocumentsKey.size();
  while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
  if (i >= line.size() || line[i] != '=') return std::nullopt;
  ++i;
  while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
  if (i >= line.size() || line[i] != '"') return std::nullopt;
  std::string value;
  bool closed = false;
  for (++i; i < line.size(); ++i) {
    if (line[i] == '\\' && i + 1 < line.size()) {
      value += line[++i];
    } else if (line[i] == '"') {
      closed = true;
      break;
    } else {
      value += line[i];
    }
  }
  if (!closed) return std::nullopt;
  constexpr std::string_view kHome = "$HOME";
  if (value.compare(0, kHome.size(), kHome) == 0 &&
      (value.size() == kHome.size() || value[kHome.size()] == '/')) {
    return home + value.substr(kHome.size());
  }
  if (!value.empty() && value[0] == '/') return value;
  return std::nullopt;
}

std::optional<std::string> DocumentsFromUserDirs(const std::string& home) {
  std::string config = Environment("XDG_CONFIG_HOME");
  // Only an absolute configuration folder counts, as the desktop's tools
  // read it.
  if (config.empty() || config[0] != '/') {
    if (home.empty()) return std::nullopt;
    config = home + "/.config";
  }
  std::ifstream file(config + "/user-dirs.dirs");
  std::optional<std::string> documents;
  std::string line;
  // Later assignments win, as they do for the shell.
  while (std::getline(file, line)) {
    if (auto entry = DocumentsEntry(line, home)) documents = std::move(entry);
  }
  return documents;
}

}  // namespace

Text HomeFolder() { return GbkPathFromNative(WithoutTrailingSlash(NativeHome())); }

Text DocumentsFolder() {
  const std::string home = NativeHome();
  std::string documents;
  if (auto named = DocumentsFromUserDirs(home)) {
    documents = *named;
  } else {
    documents = Environment(std::string(kDocumentsKey).c_str());
  }
  if (!IsFolder(documents)) return {};
  return GbkPathFromNative(WithoutTrailingSlash(documents));
}

bool FolderWritable(TextView folder) {
  auto native = NativePath(folder);
  if (!native) return false;
  if (native->empty()) native->push_back('/');
  // Writing an entry needs the folder to be searchable as well.
  return IsFolder(*native) && faccessat(AT_FDCWD, native->c_str(), W_OK | X_OK, AT_EACCESS) == 0;
}

}  // namespace korvessa
