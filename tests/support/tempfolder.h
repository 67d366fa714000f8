// A fresh folder under the system's temporary folder, removed with everything
// in it at the end of the test (read-only marks are undone first). Paths are
// native (UTF-8); Gbk() gives the program's form.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "core/text.h"
#include "system/nativepath.h"

namespace korvessa::testing {

class TempFolder {
 public:
  TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  ~TempFolder();

  const std::filesystem::path& path() const { return path_; }
  const std::string& Native() const { return native_; }
  std::string Native(const std::string& relative) const { return native_ + "/" + relative; }
  Text Gbk() const;

  // Writes a file (creating or replacing it) and returns its full path.
  std::string Write(std::string_view relative, std::string_view bytes) const;
  void File(const std::string& relative, const std::string& content = {}) const {
    Write(relative, content);
  }
  void Folder(const std::string& relative) const;

 private:
  std::filesystem::path path_;
  std::string native_;
};

// The whole content of a file; empty when it cannot be read.
std::string ReadFile(const std::filesystem::path& path);
inline std::string Contents(const std::string& nativePath) { return ReadFile(nativePath); }

}  // namespace korvessa::testing
